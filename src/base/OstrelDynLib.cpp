/*
 * Wraps one dlopen handle per object, looks entry points up in it and closes it on destruction.
 * LoadBinding builds on Load and Symbol: it relies on a new object's default of raising for a
 * missing symbol, and turns that exception into a step to the next name. Addresses obtained from a
 * library are usable only while its object lives.
 */
#include "base/OstrelDynLib.h"

#include <dlfcn.h>

#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"

namespace ostrel {

TDynLib::TDynLib(const std::string& AName, void* AHandle) : FHandle(AHandle), FName(AName) {
  Check(AHandle != nullptr, "TDynLib can not be created with invalid DynLibHandle");
}

TDynLib::~TDynLib() {
  if (dlclose(FHandle) != 0) LogWarning("Unloading library " + FName + " failed");
}

std::unique_ptr<TDynLib> TDynLib::Load(const std::string& AName, bool RaiseExceptionOnError) {
  // RTLD_NOW resolves undefined functions during the load, so an unmet dependency fails here and
  // not at a first call; RTLD_LOCAL keeps the library's symbols out of the lookup for libraries
  // loaded later.
  void* handle = dlopen(AName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (RaiseExceptionOnError) throw EDynLibError("Cannot load dynamic library \"" + AName + "\"");
    return nullptr;
  }
  return std::make_unique<TDynLib>(AName, handle);
}

void* TDynLib::Symbol(const char* SymbolName) {
  dlerror();  // clear a pending error, so that a null entry point is told from a missing one
  void* result = dlsym(FHandle, SymbolName);
  if (!result && dlerror() != nullptr) {
    std::string message =
        "Symbol \"" + std::string(SymbolName) + "\" not found in library \"" + FName + "\"";
    switch (FSymbolError) {
      case TDynLibSymbolError::seRaise:
        throw EDynLibError(message);
      case TDynLibSymbolError::seWarnAndReturnNil:
        LogWarning(message);
        WriteWarningMessage(message);
        break;
      case TDynLibSymbolError::seReturnNil:
        break;
    }
  }
  return result;
}

std::unique_ptr<TDynLib> TDynLib::LoadBinding(std::initializer_list<const char*> names,
                                              const std::vector<TEntry>& entries) {
  auto clear = [&] {
    for (const TEntry& e : entries) *e.Address = nullptr;
  };
  for (const char* name : names) {
    std::unique_ptr<TDynLib> lib = Load(name, false);
    if (!lib) continue;
    try {
      for (const TEntry& e : entries) *e.Address = lib->Symbol(e.Name);
      return lib;
    } catch (const EDynLibError& e) {
      // Unwinding has already destroyed lib, so entries filled before the missing one would point
      // into an unloaded library.
      clear();
      LogWarning(e.Message() + "; the library is treated as absent");
    }
  }
  clear();
  return nullptr;
}

}  // namespace ostrel
