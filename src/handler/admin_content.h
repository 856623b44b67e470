#pragma once
// Administration endpoints for posts, categories, tags and series under
// /api/v1/admin. The router puts them behind Auth, so every request that
// reaches them comes from the signed-in administrator.
//
// Bodies are bound through Binder. Besides the rules of each shape, text is
// held to the size of the column it is stored in and referenced categories,
// series and tags must exist, so that input the database would refuse is
// answered as a client error on either engine instead of a server error.
#include "http/context.h"
#include "http/routes.h"
#include "service/post_service.h"
#include "service/taxonomy_service.h"

namespace fablor::handler {

class AdminContent {
 public:
  AdminContent(service::PostService& posts, service::TaxonomyService& taxonomy)
      : posts_(posts), taxonomy_(taxonomy) {}

  void Register(http::Routes& r);

  // GET /posts?page&page_size&status&keyword
  void ListPosts(http::Context& c);
  // GET /posts/:id
  void GetPost(http::Context& c);
  // POST /posts (201)
  void CreatePost(http::Context& c);
  // PUT /posts/:id
  void UpdatePost(http::Context& c);
  // PATCH /posts/:id/status {"status", "scheduled_at"}
  void SetPostStatus(http::Context& c);
  // PATCH /posts/:id/top {"is_top"}
  void SetPostTop(http::Context& c);
  // PATCH /posts/:id/taxonomy {"category_id", "series_id", "series_order", "tag_ids", "fields"}
  void SetPostTaxonomy(http::Context& c);
  // DELETE /posts/:id (soft deletion)
  void DeletePost(http::Context& c);
  // GET /posts/check-slug?slug&id
  void CheckSlug(http::Context& c);

  // GET, POST (201), PUT /:id, DELETE /:id of /categories, /tags and /series.
  void Categories(http::Context& c);
  void CreateCategory(http::Context& c);
  void UpdateCategory(http::Context& c);
  void DeleteCategory(http::Context& c);
  void Tags(http::Context& c);
  // An existing tag of the same name is answered (201) instead of a new one.
  void CreateTag(http::Context& c);
  void UpdateTag(http::Context& c);
  void DeleteTag(http::Context& c);
  void Series(http::Context& c);
  void CreateSeries(http::Context& c);
  void UpdateSeries(http::Context& c);
  void DeleteSeries(http::Context& c);

 private:
  // Fails with `message` when a named category, series or tag does not exist.
  errs::Error checkRefs(const std::optional<uint64_t>& category_id,
                        const std::optional<uint64_t>& series_id,
                        const std::vector<uint64_t>& tag_ids, const char* message);

  service::PostService& posts_;
  service::TaxonomyService& taxonomy_;
};

}  // namespace fablor::handler
