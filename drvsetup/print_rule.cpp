// Prints the access rule with the seat tag for the built-in ids: the rule
// file the packages install (build tool, not installed).
#include <cstdio>

#include "access_rule.hpp"

int main()
{
    using namespace corax::drvsetup;
    // An empty folder: no usbbridge-ids.txt, so only the built-in ids.
    const auto text = ruleText(ruleIds("/nonexistent"), Access::Uaccess);
    return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
}
