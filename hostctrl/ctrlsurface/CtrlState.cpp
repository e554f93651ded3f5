#include "ctrlsurface/CtrlState.h"

namespace Glasswing {
namespace Ctrl {

CtrlState& State() {
  static CtrlState state;
  return state;
}

}  // namespace Ctrl
}  // namespace Glasswing
