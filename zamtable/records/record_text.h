// record_text.h: a record or key image shown as text in a trace line.
#pragma once

#include <string>

struct DatabasePointer;

namespace zt {

// The bytes of `image` up to its first zero byte, read no further than the
// image's own size (the record size of the open table `state`) and no
// longer than a trace line holds. "" for a null image or a table that is
// not open (state null), whose image size is unknown. The caller keeps
// `image` valid for the call.
std::string recordText(const DatabasePointer *state, const void *image);

}  // namespace zt
