// session_password.h: the session password that PDXSTART registers with
// the engine and PDXSTOP withdraws.
//
// Its value is a setting, not a literal of the code: the build setting
// ZAMTABLE_SESSION_PASSWORD gives the default, and the environment
// variable of the same name overrides it at run time. It is never traced,
// printed or logged.
#pragma once

namespace zt {

// The password in force; never null.
const char *sessionPassword();

// True when the password in force is one the engine takes (at most
// TE_MAX_PASSWORD_LENGTH characters).
bool sessionPasswordFits();

}  // namespace zt
