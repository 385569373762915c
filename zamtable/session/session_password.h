// session_password.h: the session password that PDXSTART registers with
// the engine and PDXSTOP withdraws.
//
// Its value is a setting, not a literal of the code: the build setting
// ZAMTABLE_SESSION_PASSWORD gives the default, and the environment
// variable of the same name overrides it at run time. It is never traced,
// printed or logged.
#pragma once

#include <cstddef>

namespace zt {

// The longest password the engine registers.
inline constexpr size_t kMaxSessionPasswordLength = 255;

// The password in force; never null.
const char *sessionPassword();

// True when the password in force is one the engine takes (at most
// kMaxSessionPasswordLength characters).
bool sessionPasswordFits();

}  // namespace zt
