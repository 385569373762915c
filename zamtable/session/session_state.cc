// session_state.cc: the single instance of the session state.
#include "session_state.h"

namespace zt {

SessionState &session() {
  static SessionState state;
  return state;
}

}  // namespace zt
