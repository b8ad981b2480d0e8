// The bank builder's entry point in a tool built without the builder: every source is
// refused with one line saying so.

#include "compile/compile.h"

bool buildBankFile(const std::string&, const std::string& shownName, BuiltBank&,
                   std::string& error) {
  error = shownName + ":0: this molv was built without the bank builder\n";
  return false;
}
