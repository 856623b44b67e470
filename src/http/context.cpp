/*
 * Implements header lookup, query parsing, handler-chain running and the response writers. Header
 * lookups scan linearly and case-insensitively, in insertion order. The query string is parsed
 * again on every call. The writers mark the response as written and drop any file slice.
 */
#include "http/context.h"

#include <cctype>

namespace fablor::http {

// Folding uses std::tolower on unsigned bytes, so letters fold according to the current C locale.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& e : entries_)
    if (EqualFold(e.first, name)) return e.second;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& e : entries_)
    if (EqualFold(e.first, name)) return true;
  return false;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Deleting first leaves exactly one entry for the name, placed at the end of the list.
  Del(name);
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  entries_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

std::vector<std::pair<std::string, std::string>> Request::QueryPairs() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q = raw_query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    // Empty parts from "&&" or a trailing "&" are skipped. A part without "=" gets an empty value,
    // so "a&b=1" gives (a,"") and (b,"1").
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    out.emplace_back(PercentDecode(k, true), PercentDecode(v, true));
  }
  return out;
}

std::string Request::Query(std::string_view key) const {
  for (auto& [k, v] : QueryPairs())
    if (k == key) return v;
  return {};
}

bool Request::HasQuery(std::string_view key) const {
  for (auto& kv : QueryPairs())
    if (kv.first == key) return true;
  return false;
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return {};
}

void Context::Next() {
  // index_ advances before the call. A handler that calls Next itself therefore runs the rest of
  // the chain, and this outer loop then finds nothing left. Abort takes effect at the next step.
  while (!aborted_ && index_ < chain_.size()) {
    auto& h = chain_[index_++];
    h(*this);
  }
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  res.status = status;
  res.headers.Set("Content-Type", content_type);
  res.body = std::move(body);
  res.file.reset();
  res.written = true;
}

void Context::Status(int status) {
  res.status = status;
  res.body.clear();
  res.file.reset();
  res.written = true;
}

void Context::Redirect(int status, std::string_view location) {
  res.headers.Set("Location", location);
  Status(status);
}

void Context::RunDone() {
  // Moving the list out first means a second RunDone, such as the destructor's, never repeats a
  // callback. Callbacks added while these run are kept for that later call.
  auto fns = std::move(on_done_);
  on_done_.clear();
  for (auto& f : fns) f();
}

}  // namespace fablor::http
