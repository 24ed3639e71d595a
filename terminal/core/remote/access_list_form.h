// The form behind the access-list editor: the "Remote Control" page
// (REMOTEDIAL), whose list shows every record of USERS/USERS.RMT, and the
// "Remote Entry" dialog (REMOTEENTRY) that fills one record. The page's
// view shows entries() and calls add, edit and remove; when the property
// sheet is confirmed it writes bytes() to the file if changed() says so.
//
// Records loaded from the file and left alone are written back byte for
// byte, whatever their fields hold after the NUL, so that confirming the
// sheet never rewrites a record the operator did not touch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/core/remote/access_list.h"

namespace kvx::remote {

class AccessListForm {
 public:
  // Why a Remote Entry was not taken; the view shows the text.
  enum class Refusal { None, AlreadyDefined, NoCall };
  static const char* refusalText(Refusal r);  // caption "KVXTERMINAL"

  // The file's bytes; nullopt when there is no file (an empty list).
  void load(const std::optional<std::string>& fileBytes);

  size_t size() const { return list_.records.size(); }
  std::string call(size_t i) const { return std::string(callOf(list_.records.at(i))); }
  std::string hello(size_t i) const { return std::string(helloOf(list_.records.at(i))); }

  // The Remote Entry dialog's OK: the call (blanks around it dropped, at
  // most 13 characters) and the hello text (at most 39). Refused when the
  // call is empty or another entry has exactly that callsign.
  Refusal add(std::string_view call, std::string_view hello);
  Refusal edit(size_t i, std::string_view call, std::string_view hello);
  // The later entries move up one place.
  void remove(size_t i);

  bool changed() const { return changed_; }
  // What the file is to hold.
  std::string bytes() const { return list_.bytes(); }

 private:
  Refusal check(std::string_view call, std::optional<size_t> self) const;

  AccessList list_;
  bool changed_ = false;
};

}  // namespace kvx::remote
