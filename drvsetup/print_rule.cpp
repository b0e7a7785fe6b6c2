// Prints the access rule with the seat tag for the built-in ids: the rule
// file the packages install (build tool, not installed).
#include <cstdio>

#include "access_rule.hpp"

int main()
{
    using namespace corax::drvsetup;
    const auto text = ruleText(builtInIds(), Access::Uaccess);
    return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
}
