/*
 * Turns the kPostFields table into SQL column lists, the bound values for writes and a Post read
 * back from a row. Each helper walks the table in the same order, so column names, values and row
 * positions line up. The column-list strings are built on first call and kept in function-local
 * statics.
 */
#include "repo/post_fields.h"

namespace fablor::repo {

namespace {

// Joins name(f) with ", " for each field that pick accepts, in table order; the result is empty
// when nothing is picked.
template <class Pick, class Name>
std::string columns(Pick pick, Name name) {
  std::string out;
  for (const auto& f : kPostFields) {
    if (!pick(f)) continue;
    if (!out.empty()) out += ", ";
    out += name(f);
  }
  return out;
}

// Overloads chosen by the member's type inside std::visit in ScanPost; each takes the matching
// typed reading from the value.
void read(const db::Value& v, uint64_t& out) { out = v.Uint(); }
void read(const db::Value& v, int64_t& out) { out = v.Int(); }
void read(const db::Value& v, bool& out) { out = v.Bool(); }
void read(const db::Value& v, std::string& out) { out = v.Text(); }
void read(const db::Value& v, std::optional<uint64_t>& out) { out = v.OptUint(); }
void read(const db::Value& v, std::optional<int64_t>& out) { out = v.OptInt(); }
void read(const db::Value& v, timeutil::Time& out) { out = v.TimeValue(); }
void read(const db::Value& v, std::optional<timeutil::Time>& out) { out = v.OptTime(); }

}  // namespace

std::string PostColumns() {
  static const std::string s =
      columns([](const PostField&) { return true; },
              [](const PostField& f) { return std::string(f.column); });
  return s;
}

std::string PostListColumns() {
  static const std::string s = columns([](const PostField&) { return true; },
                                       [](const PostField& f) {
                                         // A body field becomes an empty literal under its own
                                         // name, e.g. "'' AS content_md", so every column keeps
                                         // its position for ScanPost.
                                         return f.body ? "'' AS " + std::string(f.column)
                                                       : std::string(f.column);
                                       });
  return s;
}

std::string PostEditableColumns() {
  static const std::string s =
      columns([](const PostField& f) { return f.editable; },
              [](const PostField& f) { return std::string(f.column); });
  return s;
}

db::Values PostEditableValues(const model::Post& p) {
  db::Values out;
  for (const auto& f : kPostFields) {
    if (!f.editable) continue;
    if (f.column == "status") {
      // The empty status is replaced only in the bound value; the record itself is not changed.
      out.emplace_back(p.Status.empty() ? std::string("draft") : p.Status);
      continue;
    }
    // m is a pointer to member of whichever type the variant holds, so p.*m reads that field with
    // its own type.
    std::visit([&](auto m) { out.emplace_back(p.*m); }, f.member);
  }
  return out;
}

model::Post ScanPost(const db::Values& row) {
  model::Post p;
  // Row positions follow kPostFields; a shorter row fills only the leading fields and leaves the
  // rest as a new Post has them.
  for (size_t i = 0; i < kPostFields.size() && i < row.size(); ++i)
    std::visit([&](auto m) { read(row[i], p.*m); }, kPostFields[i].member);
  return p;
}

}  // namespace fablor::repo
