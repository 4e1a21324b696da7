// Linux: the applier works in the terminal only.
#include "window.h"

namespace window {

bool Wanted(const std::vector<std::string>&) { return false; }
int Run(const std::string&, const std::string&) { return 2; }

} // namespace window
