// The texts, the temporary's name and the sweep, once for both platforms.
#include "OutputFileShared.h"

#include <random>
#include <stdexcept>

#include "../Interrupts.h"
#include "../OutputFile.h"
#include "SystemError.h"

namespace output {

namespace {

// Of the target's name, the temporary keeps at most this many bytes (the
// rest: ".", ".tagdata-", two numbers of ten digits and the six letters
// that mkstemp adds, well within 255 bytes, and as many UTF-16 units or
// fewer).
constexpr std::size_t KeptNameBytes = 160;

// The name cut to at most KeptNameBytes, not inside a UTF-8 sequence.
std::string KeptName(const std::string& name) {
  if (name.size() <= KeptNameBytes) return name;
  std::size_t cut = KeptNameBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string TemporaryPrefix(const std::string& targetName) {
  std::string prefix = ".";  // appended, not added: GCC 12 warns about "." + name (-Wrestrict)
  prefix += KeptName(targetName);
  prefix += ".tagdata-";
  return prefix;
}

}  // namespace

void RequireName(const std::string& path) {
  if (path.empty()) throw TOutputPathError("-o needs a file name");
}

void Refuse(const std::string& path, const std::string& why) {
  throw TOutputPathError("-o " + path + ": " + why +
                         " (-o replaces only a regular file or makes a new one)");
}

void RefuseInUse(const std::string& path) {
  throw TOutputPathError("-o " + path + ": in use by another program; it was left as it was");
}

void Fail(const std::string& what, unsigned long systemError) {
  throw std::runtime_error(what + ": " + plat::SystemErrorText(systemError));
}

void DeclareUnwritten(const std::string& path, bool replacing) {
  SetInterruptedOutcome("; " + path + (replacing ? " was left as it was" : " was not written"));
}

void DeclareInPlace(const std::string& path) {
  SetInterruptedOutcome("; " + path + " is in place, its counts were not all printed");
}

std::string TemporaryName(const std::string& targetName) {
  static std::random_device entropy;
  return TemporaryPrefix(targetName) + std::to_string(CurrentProcessId()) + "-" +
         std::to_string(entropy());
}

void RemoveLeftTemporaries(const std::string& folder, const std::string& targetName) {
  const std::string prefix = TemporaryPrefix(targetName);
  for (const std::string& name : NamesInFolder(folder)) {
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
      RemoveIfAbandoned(folder, name);
  }
}

}  // namespace output
