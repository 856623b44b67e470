/*
 * Checks and stores friend links and visitors' applications for them. cleanLink is the single path
 * from input to a stored link: a name and a sanitized address are required and the avatar is
 * sanitized. Create, Update and Approve all use it, while List sanitizes the rows again for
 * visitors. An application is stored as pending and becomes a link only through Approve, which
 * writes the link and the status in one transaction.
 */
#include "service/friend_service.h"

#include "service/post_service.h"
#include "service/visitor.h"

namespace fablor::service {

namespace {

// Built once as a function-local static and returned by reference, so cleanLink and Apply share
// one error.
const errs::AppError& nameAndLinkRequired() {
  static const errs::AppError e = errs::BadRequest("站点名称和链接必填");
  return e;
}

// The link as stored: a trimmed http(s) address, a safe image or none.
errs::Result<model::FriendLink> cleanLink(const FriendInput& in) {
  model::FriendLink l;
  l.Name = in.name;
  l.URL = sanitizeWebsite(in.url);
  // Checked after sanitizeWebsite, so an address it turns into an empty string is refused like a
  // missing one.
  if (l.Name.empty() || l.URL.empty()) return nameAndLinkRequired();
  l.Avatar = sanitizeImage(in.avatar);
  l.Description = in.description;
  l.SortOrder = in.sort_order;
  return l;
}

}  // namespace

errs::Result<std::vector<model::FriendLink>> FriendService::List(bool public_view) {
  auto all = links_.List();
  // On an error, and for the administrator's view, the repository's result is returned unchanged.
  if (!all || !public_view) return all;
  std::vector<model::FriendLink> out;
  out.reserve(all->size());
  for (auto& l : *all) {
    // Rows written before addresses were checked on the way in.
    if (sanitizeWebsite(l.URL) != l.URL || l.URL.empty()) continue;
    // An unsafe avatar is replaced by its sanitized form, and the link itself stays.
    l.Avatar = sanitizeImage(l.Avatar);
    out.push_back(std::move(l));
  }
  return out;
}

errs::Result<model::FriendLink> FriendService::Create(const FriendInput& in) {
  auto l = cleanLink(in);
  if (!l) return l.error();
  if (auto err = links_.Create(*l)) return err;
  return l;
}

errs::Result<model::FriendLink> FriendService::Update(uint64_t id, const FriendInput& in) {
  auto found = links_.Get(id);
  if (!found) return found.error();
  if (!*found) return errs::ErrNotFound;
  // Existence is checked before the input, so an unknown id gives ErrNotFound even when the input
  // is invalid. Only CreatedAt is kept from the stored row.
  auto l = cleanLink(in);
  if (!l) return l.error();
  l->ID = id;
  l->CreatedAt = (*found)->CreatedAt;
  if (auto err = links_.Update(*l)) return err;
  return l;
}

errs::Error FriendService::Delete(uint64_t id) { return links_.Delete(id); }

errs::Error FriendAppService::Apply(const FriendInput& in, std::string_view ip,
                                    const CaptchaAnswer& captcha) {
  if (captcha_)
    if (auto err = captcha_("friend", captcha)) return err;
  model::FriendApplication a;
  a.Name = in.name;
  a.URL = sanitizeWebsite(in.url);
  // The same rule as cleanLink, applied to the application before it is stored.
  if (a.Name.empty() || a.URL.empty()) return nameAndLinkRequired();
  a.Avatar = sanitizeImage(in.avatar);
  a.Description = in.description;
  a.Status = "pending";
  // The address is kept only as a hash.
  a.IPHash = ipHash(ip);
  return apps_.Create(a);
}

errs::Result<repo::FriendAppPage> FriendAppService::List(std::string_view status, int64_t page,
                                                         int64_t size) {
  return apps_.List(status, PageOffset(page, size), size);
}

errs::Error FriendAppService::Approve(uint64_t id) {
  return db::InTransactionRetrying(db_, [&](db::Querier& tx) -> errs::Error {
    auto apps = apps_.On(tx);
    auto app = apps.Get(id);
    if (!app) return app.error();
    if (!*app) return errs::ErrNotFound;
    // Fields in FriendInput order. Applications have no sort order, so the new link gets 0, and
    // the stored fields pass through sanitizing again.
    auto link = cleanLink({(*app)->Name, (*app)->URL, (*app)->Avatar, (*app)->Description, 0});
    if (!link) return link.error();
    // The link is written on tx, so a failed SetStatus rolls back the link too.
    if (auto err = links_.On(tx).Create(*link)) return err;
    return apps.SetStatus(id, "approved");
  });
}

// A single write, so no transaction is needed.
errs::Error FriendAppService::Reject(uint64_t id) { return apps_.SetStatus(id, "rejected"); }

errs::Error FriendAppService::Delete(uint64_t id) { return apps_.Delete(id); }

}  // namespace fablor::service
