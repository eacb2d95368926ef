// Shared libraries loaded at run time, and their entry points looked up by name. Every
// optional codec binding of the engine (zlib, libpng, FreeType, OpenAL, Ogg Vorbis) loads
// through TDynLib, without raising, so that a missing library only disables its feature.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

// A library that cannot be loaded, or an entry point that it lacks.
OSTREL_DECLARE_EXCEPTION(EDynLibError, Exception);

// What TDynLib::Symbol does when the entry point is missing.
enum class TDynLibSymbolError {
  seRaise,             // raise EDynLibError
  seReturnNil,         // return null, say nothing
  seWarnAndReturnNil,  // warn (in the log and to the user), return null
};

// One shared library loaded with the system loader (dlopen). The library is unloaded when
// the object is destroyed.
class TDynLib : public TObject {
  OSTREL_CLASS(TDynLib, TObject)
public:
  // Wraps an already loaded library (a dlopen handle, which this object now owns). A null
  // handle raises ECheckFailed "TDynLib can not be created with invalid DynLibHandle".
  TDynLib(const std::string& AName, void* AHandle);
  // Unloads the library; a failed unload is only a warning ("Unloading library NAME failed").
  ~TDynLib() override;

  // Loads the library `AName` (a soname such as "libz.so.1", or a path). When loading fails:
  // raises EDynLibError "Cannot load dynamic library \"NAME\"" when RaiseExceptionOnError,
  // else returns null. The caller owns the result.
  static std::unique_ptr<TDynLib> Load(const std::string& AName, bool RaiseExceptionOnError = true);

  // The address of the entry point `SymbolName`. When it is missing, follows SymbolError();
  // the message is "Symbol \"NAME\" not found in library \"LIB\"".
  void* Symbol(const char* SymbolName);
  // The same, cast to the function-pointer (or object-pointer) type F.
  template <class F>
  F SymbolAs(const char* SymbolName) {
    return reinterpret_cast<F>(Symbol(SymbolName));
  }

  // The name the library was loaded by.
  const std::string& Name() const { return FName; }
  TDynLibSymbolError SymbolError() const { return FSymbolError; }
  void SetSymbolError(TDynLibSymbolError value) { FSymbolError = value; }

  // One entry point of a binding: its name and the pointer variable that receives it.
  struct TEntry {
    const char* Name;
    void** Address;
  };
  template <class F>
  static TEntry Entry(const char* name, F*& address) {
    return TEntry{name, reinterpret_cast<void**>(&address)};
  }

  // Loads an optional library for a binding: tries `names` in order with Load(name, false);
  // for the first that loads, resolves every entry of `entries`. A library that lacks one
  // of them is treated as absent: a warning naming the missing entry point is logged, the
  // library is unloaded and the next name is tried. Returns the library (the caller owns it,
  // every entry is set) or null (every entry is null). Never raises for a missing library
  // or entry point.
  static std::unique_ptr<TDynLib> LoadBinding(std::initializer_list<const char*> names,
                                              const std::vector<TEntry>& entries);

private:
  void* FHandle;
  std::string FName;
  TDynLibSymbolError FSymbolError = TDynLibSymbolError::seRaise;
};

}  // namespace ostrel
