// The engine's class-library layer (first half): the exception root and the standard errors,
// the locale-independent formatter and number <-> text conversions, character sets,
// small string, file-name, file-system and date routines used everywhere.
//
// Text is std::string in UTF-8. Numbers always print and parse with '.' as the decimal
// separator, whatever the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Exceptions

// Root of every exception the engine raises. The message can be changed and the same
// object re-thrown (readers prefix the URL they were reading).
class Exception : public std::exception {
public:
  Exception() = default;
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  // The class name as the messages show it ("EReadError").
  virtual const char* ClassName() const noexcept { return "Exception"; }

private:
  std::string FMessage;
};

// Declares an exception class `Name` deriving from `Base`, answering ClassName() with its name.
#define OSTREL_DECLARE_EXCEPTION(Name, Base)                                                  \
  class Name : public Base {                                                                 \
  public:                                                                                    \
    using Base::Base;                                                                        \
    const char* ClassName() const noexcept override { return #Name; }                        \
  }

OSTREL_DECLARE_EXCEPTION(EConvertError, Exception);
OSTREL_DECLARE_EXCEPTION(EStreamError, Exception);
OSTREL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
OSTREL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
OSTREL_DECLARE_EXCEPTION(EListError, Exception);
OSTREL_DECLARE_EXCEPTION(EOSError, Exception);
OSTREL_DECLARE_EXCEPTION(EComponentError, Exception);
OSTREL_DECLARE_EXCEPTION(ERangeError, Exception);
OSTREL_DECLARE_EXCEPTION(EInvalidOperation, Exception);
OSTREL_DECLARE_EXCEPTION(EInvalidArgument, Exception);

// The stream read and write errors carry fixed messages.
class EReadError : public EStreamError {
public:
  EReadError() : EStreamError("Stream read error") {}
  explicit EReadError(std::string message) : EStreamError(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EReadError"; }
};
class EWriteError : public EStreamError {
public:
  EWriteError() : EStreamError("Stream write error") {}
  explicit EWriteError(std::string message) : EStreamError(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EWriteError"; }
};

// An input/output error with its numeric code: 1..99 are errno values, 100 and above the
// run-time's own codes (100 "End of File", 101 "Disk Full" ...).
class EInOutError : public Exception {
public:
  EInOutError(std::string message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

// Raises EListError "List index (N) out of bounds".
[[noreturn]] void RaiseListIndexError(int64_t index);
// Raises ERangeError "Range check error".
[[noreturn]] void RaiseRangeError();
// Raises EOSError "System error, (OS Code N):" followed by the system's text for `error`
// (errno value).
[[noreturn]] void RaiseLastOSError(int error);
// The system's text of an errno value.
std::string SysErrorMessage(int error);

// ---------------------------------------------------------------------------------------------
// Format: one argument of the formatter

class TFormatArg {
public:
  enum class TKind { Integer, Unsigned, Float, String, Pointer };
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TFormatArg(T v) : FKind(TKind::Integer), FInt(v), FBytes(sizeof(T)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T> &&
                                          !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T v) : FKind(TKind::Unsigned), FUInt(v), FBytes(sizeof(T)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TFormatArg(T v) : TFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  TFormatArg(bool v) : FKind(TKind::Integer), FInt(v ? 1 : 0) {}
  TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(long double v) : FKind(TKind::Float), FFloat(static_cast<double>(v)) {}
  TFormatArg(const char* v) : FKind(TKind::String), FString(v ? v : "") {}
  TFormatArg(const std::string& v) : FKind(TKind::String), FString(v) {}
  TFormatArg(std::string_view v) : FKind(TKind::String), FString(v) {}
  TFormatArg(const void* v) : FKind(TKind::Pointer), FUInt(reinterpret_cast<uintptr_t>(v)) {}

  TKind Kind() const { return FKind; }
  int64_t AsInteger() const { return FInt; }
  uint64_t AsUnsigned() const { return FUInt; }
  double AsFloat() const { return FFloat; }
  std::string_view AsString() const { return FString; }
  // Size in bytes of the integer passed (for %x of negative numbers).
  int Bytes() const { return FBytes; }

private:
  TKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FString;
  int FBytes = 8;
};

// Formats like the class library's Format: "%" [index ":"] ["-"] [width] ["." precision] type,
// width and precision may be "*". Types: d (integer; precision = minimum digits), u, x
// (hexadecimal, upper case), s (precision = maximum length), f (fixed, default 2 decimals),
// e (scientific, default 15 significant digits), g (general, default 15 significant digits),
// n (fixed with ',' thousands separators), m (as n), p (pointer). "%%" is a percent sign.
// Raises EConvertError "Format 'F' invalid or incompatible with argument" on a bad
// specifier, a missing argument or a dangling '%'.
std::string FormatArgs(std::string_view format, const std::vector<TFormatArg>& args);
template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<TFormatArg>{TFormatArg(args)...});
}

// ---------------------------------------------------------------------------------------------
// Numbers and text (always '.')

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber };

// Shortest general form with 15 significant digits: "1.5", "0.0001", "1E-5", "1E20",
// "Nan", "+Inf", "-Inf".
std::string FloatToStr(double value);
// The class library's FloatToStrF with '.'.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
// Parses [spaces][+|-]digits[.digits][(e|E)[+|-]digits][spaces]; "Inf", "+Inf", "-Inf",
// "Nan" (any case). Refuses ',' and texts of 256 or more characters.
bool TryStrToFloat(std::string_view s, double& value);
bool TryStrToFloat(std::string_view s, float& value);
// Raises EConvertError "'S' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloatDef(std::string_view s, double def);

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal with at least `digits` digits.
std::string IntToHex(uint64_t value, int digits);
// Decimal with optional sign; "$" or "0x" prefix means hexadecimal. Leading blanks
// are accepted, trailing ones refused, as the class library does.
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToUInt64(std::string_view s, uint64_t& value);
// Raise EConvertError "'S' is not a valid integer value".
int64_t StrToInt64(std::string_view s);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64Def(std::string_view s, int64_t def);
int32_t StrToIntDef(std::string_view s, int32_t def);
// "True"/"False" (useBoolStrs) or "-1"/"0".
std::string BoolToStr(bool value, bool useBoolStrs = true);
// Accepts "true"/"false" (any case) and integers (non-zero is true). Raises EConvertError
// "'S' is not a valid boolean value".
bool StrToBool(std::string_view s);
bool TryStrToBool(std::string_view s, bool& value);

// ---------------------------------------------------------------------------------------------
// Character sets (sets of bytes)

class TSetOfChars {
public:
  constexpr TSetOfChars() = default;
  constexpr TSetOfChars(std::initializer_list<unsigned char> chars) {
    for (unsigned char c : chars) Include(c);
  }
  // All bytes of `chars`.
  static TSetOfChars Of(std::string_view chars) {
    TSetOfChars r;
    for (unsigned char c : chars) r.Include(c);
    return r;
  }
  static constexpr TSetOfChars Range(unsigned char first, unsigned char last) {
    TSetOfChars r;
    for (unsigned c = first; c <= last; ++c) r.Include(static_cast<unsigned char>(c));
    return r;
  }
  static constexpr TSetOfChars All() { return Range(0, 255); }

  constexpr bool Contains(unsigned char c) const { return (FBits[c >> 6] >> (c & 63)) & 1u; }
  constexpr bool Contains(char c) const { return Contains(static_cast<unsigned char>(c)); }
  constexpr void Include(unsigned char c) { FBits[c >> 6] |= uint64_t(1) << (c & 63); }
  constexpr void Exclude(unsigned char c) { FBits[c >> 6] &= ~(uint64_t(1) << (c & 63)); }
  constexpr bool Empty() const { return !(FBits[0] | FBits[1] | FBits[2] | FBits[3]); }

  constexpr TSetOfChars operator+(const TSetOfChars& o) const {
    TSetOfChars r;
    for (int i = 0; i < 4; ++i) r.FBits[i] = FBits[i] | o.FBits[i];
    return r;
  }
  constexpr TSetOfChars operator-(const TSetOfChars& o) const {
    TSetOfChars r;
    for (int i = 0; i < 4; ++i) r.FBits[i] = FBits[i] & ~o.FBits[i];
    return r;
  }
  constexpr TSetOfChars operator*(const TSetOfChars& o) const {
    TSetOfChars r;
    for (int i = 0; i < 4; ++i) r.FBits[i] = FBits[i] & o.FBits[i];
    return r;
  }
  constexpr bool operator==(const TSetOfChars& o) const {
    return FBits[0] == o.FBits[0] && FBits[1] == o.FBits[1] && FBits[2] == o.FBits[2] &&
           FBits[3] == o.FBits[3];
  }

private:
  uint64_t FBits[4] = {0, 0, 0, 0};
};

// Space, tab, CR, LF and the other control characters below 32 (what Trim removes).
inline constexpr TSetOfChars WhiteSpaceAndControls = TSetOfChars::Range(0, 32);

// A small set of enumeration values (the class library's "set of T"); E's values must be < 64.
template <class E>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  constexpr bool Contains(E v) const { return (FBits >> static_cast<unsigned>(v)) & 1u; }
  constexpr void Include(E v) { FBits |= uint64_t(1) << static_cast<unsigned>(v); }
  constexpr void Exclude(E v) { FBits &= ~(uint64_t(1) << static_cast<unsigned>(v)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint64_t Bits() const { return FBits; }
  static constexpr TEnumSet FromBits(uint64_t b) { TEnumSet s; s.FBits = b; return s; }
  constexpr TEnumSet operator+(TEnumSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TEnumSet operator-(TEnumSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TEnumSet operator*(TEnumSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  uint64_t FBits = 0;
};

// ---------------------------------------------------------------------------------------------
// Strings (byte-wise; ASCII case rules)

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// <0, 0, >0 like strcmp, ignoring ASCII case.
int CompareText(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
bool StartsStr(std::string_view prefix, std::string_view s);
bool EndsStr(std::string_view suffix, std::string_view s);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Replaces every occurrence of `from` (non-empty) by `to`.
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);
// The class library's Copy: 1-based start, clamped.
std::string Copy(std::string_view s, int64_t index, int64_t count);
// 1-based position of `sub` in `s` at or after `offset`, 0 when not found.
int64_t Pos(std::string_view sub, std::string_view s, int64_t offset = 1);
// Quotes with `quote`, doubling quotes inside ("it's" -> "'it''s'").
std::string QuotedStr(std::string_view s, char quote = '\'');

// ---------------------------------------------------------------------------------------------
// File names and the file system (POSIX; '/' separates; names are case-sensitive)

inline constexpr char PathDelim = '/';
inline constexpr const char* LineEnding = "\n";

std::string ExtractFilePath(std::string_view fileName);   // with trailing '/'
std::string ExtractFileDir(std::string_view fileName);    // without trailing '/'
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);    // with '.', "" when none
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view s);
std::string ExcludeTrailingPathDelimiter(std::string_view s);
bool IsPathAbsolute(std::string_view fileName);
// Absolute, normalised ("." and ".." resolved textually) file name against the current directory.
std::string ExpandFileName(std::string_view fileName);
std::string GetCurrentDir();
bool FileExists(std::string_view fileName);       // a regular file (or other non-directory)
bool DirectoryExists(std::string_view dirName);
bool ForceDirectories(std::string_view dirName);  // creates missing parents; false on failure
bool DeleteFile(std::string_view fileName);
bool RemoveDir(std::string_view dirName);
bool RenameFile(std::string_view oldName, std::string_view newName);
int64_t FileSizeOf(std::string_view fileName);    // -1 when it cannot be read
// The value of an environment variable, "" when unset.
std::string GetEnvironmentVariable(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Date and time

// Days since 1899-12-30 with the time as the fraction (the class library's TDateTime).
using TDateTime = double;
TDateTime Now();
// Formats with yyyy, yy, mm, m, dd, d, hh, h, nn, n, ss, s, zzz (milliseconds); "mm" right
// after "hh"/"h" means minutes, as does "nn"; quoted text ('...' or "...") is copied.
std::string FormatDateTime(std::string_view format, TDateTime value);

// The size of the system's huge pages (transparent huge pages on x86-64 and most others).
constexpr size_t HugePageSize = size_t(2) << 20;
// Asks the system to back the whole 2 MiB pages inside [memory, memory + size) with huge
// pages (transparent huge pages where the system gives them on request): filling a large
// fresh block then takes one fault per 2 MiB instead of one per 4 KiB. Only a hint: nothing
// happens for blocks under 2 MiB or where the system says no. For large blocks that are
// filled whole (pixels, texts to parse).
void AdviseHugePages(void* memory, size_t size) noexcept;
// Undoes AdviseHugePages for a block about to go back to the heap, so that whatever the heap
// puts there next gets the pages it would have had. Only where the system gives huge pages
// on request: there memory never advised has none, which marking the pages as not wanting
// them restores (in the other modes the advice changed nothing, and "none" would).
void UnadviseHugePages(void* memory, size_t size) noexcept;

}  // namespace ostrel
