#include "terminal/core/remote/access_list_form.h"

namespace kvx::remote {
namespace {

std::string_view cleanCall(std::string_view call) {
  while (!call.empty() && call.front() == ' ') call.remove_prefix(1);
  while (!call.empty() && call.back() == ' ') call.remove_suffix(1);
  return call.substr(0, kMaxCall);
}

}  // namespace

const char* AccessListForm::refusalText(Refusal r) {
  switch (r) {
    case Refusal::AlreadyDefined:
      return "Already Defined That Call!";
    case Refusal::NoCall:
      return "Invalid Call !";
    case Refusal::None:
      break;
  }
  return "";
}

void AccessListForm::load(const std::optional<std::string>& fileBytes) {
  list_ = fileBytes ? AccessList::parse(*fileBytes) : AccessList{};
  changed_ = false;
}

AccessListForm::Refusal AccessListForm::check(std::string_view call,
                                              std::optional<size_t> self) const {
  if (call.empty()) return Refusal::NoCall;
  for (size_t i = 0; i < list_.records.size(); ++i)
    if (i != self && callOf(list_.records[i]) == call) return Refusal::AlreadyDefined;
  return Refusal::None;
}

AccessListForm::Refusal AccessListForm::add(std::string_view call, std::string_view hello) {
  call = cleanCall(call);
  const Refusal r = check(call, std::nullopt);
  if (r != Refusal::None) return r;
  list_.records.push_back(makeRecord(call, hello));
  changed_ = true;
  return Refusal::None;
}

// Deviation: an edit that would give the entry the callsign of another one
// is refused as an add is, so the list never holds one station twice.
AccessListForm::Refusal AccessListForm::edit(size_t i, std::string_view call,
                                             std::string_view hello) {
  if (i >= list_.records.size()) return Refusal::None;
  call = cleanCall(call);
  const Refusal r = check(call, i);
  if (r != Refusal::None) return r;
  list_.records[i] = makeRecord(call, hello);
  changed_ = true;
  return Refusal::None;
}

void AccessListForm::remove(size_t i) {
  if (i >= list_.records.size()) return;
  list_.records.erase(list_.records.begin() + long(i));
  // Deviation: emptying the list and confirming writes an empty file. Left
  // as it was, the old file would go on admitting every station the
  // operator has just removed.
  changed_ = true;
}

}  // namespace kvx::remote
