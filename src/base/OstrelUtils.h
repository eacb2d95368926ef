// The engine's lowest layer: the target platform, the engine's own exception classes and
// Check, build descriptions, checks of operating-system results, numbers <-> text with '.',
// integer and floating-point routines with fixed rounding and clamping rules (including the
// float -> integer conversions everyone uses), file-name and raw-memory routines, the three
// message outputs, and the record list TStructList with the number lists.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelSysUtils.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Module start-up

// Keeps the process locale's decimal separator in LocaleDecimalSeparator. The engine's
// formatter already writes and reads '.' whatever the locale and file names are passed to
// the system as UTF-8 bytes, so nothing else needs fixing; the process locale is not changed.
void InitializeOstrelUtils();
// Does nothing (the module holds nothing to free).
void FinalizeOstrelUtils();
// The decimal separator the process locale gave when the module started (read on first
// use when InitializeOstrelUtils was not called).
char LocaleDecimalSeparator();

// ---------------------------------------------------------------------------------------------
// Platform and build description

enum class TOstrelPlatform { opDesktop, opAndroid, opIOS, opNintendoSwitch };
using TOstrelPlatforms = TEnumSet<TOstrelPlatform>;

// Always opDesktop for this build.
TOstrelPlatform ThisPlatform();
// "Desktop", "Android", "iOS" or "Nintendo Switch".
std::string PlatformName(TOstrelPlatform platform);
// The platform whose display name equals `name` ignoring case. Raises Exception
// "Invalid platform name \"NAME\"" when none does.
TOstrelPlatform PlatformFromName(std::string_view name);
// The compiler that built the program and its dotted version ("GCC 12.2.0").
std::string CompilerDescription();
// "Desktop, OS: Linux, CPU: x86_64 (this exe is using 64-bit architecture)".
std::string PlatformDescription();

// ---------------------------------------------------------------------------------------------
// Exceptions and checks

// A state that must not happen. The message is a fixed request to report the bug followed
// by the caller's text.
class EInternalError : public Exception {
public:
  explicit EInternalError(std::string_view message);
  // The message made by Format(format, args...).
  template <class... A>
  static EInternalError CreateFmt(std::string_view format, const A&... args) {
    return EInternalError(Format(format, args...));
  }
  const char* ClassName() const noexcept override { return "EInternalError"; }
};

OSTREL_DECLARE_EXCEPTION(ECheckFailed, Exception);
OSTREL_DECLARE_EXCEPTION(EListsDifferentCount, Exception);
// An error whose message is complete by itself: ExceptionMessageText shows it alone.
OSTREL_DECLARE_EXCEPTION(EShortErrorMessage, Exception);
OSTREL_DECLARE_EXCEPTION(EVectorInvalidOp, Exception);
OSTREL_DECLARE_EXCEPTION(ETransformedResultInvalid, EVectorInvalidOp);
// A text scanner (Deformat) met text that does not match its pattern.
OSTREL_DECLARE_EXCEPTION(EDeformatError, Exception);
// Interpolation asked of a list whose items cannot be interpolated.
OSTREL_DECLARE_EXCEPTION(ELinearInterpolationImpossible, Exception);

[[noreturn]] void RaiseCheckFailed(std::string_view message);
// Raises ECheckFailed with `message` when `condition` is false.
inline void Check(bool condition, std::string_view message) {
  if (!condition) RaiseCheckFailed(message);
}

// When `success` is false, raises EOSError for the calling thread's errno (its message is
// the system's text for it).
void CheckOSResult(bool success);
// The same, with the error's message prefixed by place + ": ".
void CheckOSResultAt(bool success, std::string_view place);

// The extra text shown for an input/output error code: the system's text for 1..99,
// "End of File" (100) ... "File already open" (107), empty for any other code.
std::string InOutErrorCodeText(int code);

// The text under which an exception is shown to the user. An EShortErrorMessage with a
// message shows the message alone; any other exception shows "Exception \"CLASS\"" followed,
// when it has a message, by ":" CR LF and the message. Exceptions that are not the engine's
// show their demangled C++ type name and what() as the message.
std::string ExceptionMessageText(const std::exception& e);
// The same for a caught exception of any type; an exception that is not a std::exception
// gives "Exception \"unknown\"", a null pointer the empty text.
std::string ExceptionMessageText(const std::exception_ptr& e);

// ---------------------------------------------------------------------------------------------
// Small routines

// Index of the first element equal to `s` (byte for byte), -1 when none.
int ArrayIndexOfStr(std::string_view s, std::span<const std::string> arr);
int ArrayIndexOfStr(std::string_view s, std::initializer_list<std::string_view> arr);
// With ignoreCase, letters are compared ignoring (ASCII) case.
int ArrayIndexOfStrCase(std::string_view s, std::span<const std::string> arr, bool ignoreCase);
int ArrayIndexOfStrCase(std::string_view s, std::initializer_list<std::string_view> arr,
                        bool ignoreCase);

inline std::string IfThenStr(bool condition, std::string_view a, std::string_view b) {
  return std::string(condition ? a : b);
}
inline int32_t IfThenInt(bool condition, int32_t a, int32_t b) { return condition ? a : b; }
inline double IfThenFloat(bool condition, double a, double b) { return condition ? a : b; }

// ---------------------------------------------------------------------------------------------
// Numbers and text with '.' whatever the locale

// Format with '.' as the decimal separator and no thousands separator (%n and %m print
// like %f). Raises EConvertError as Format does.
std::string FormatArgsWithDot(std::string_view format, const std::vector<TFormatArg>& args);
template <class... A>
std::string FormatWithDot(std::string_view format, const A&... args) {
  return FormatArgsWithDot(format, std::vector<TFormatArg>{TFormatArg(args)...});
}
// FloatToStr: general form, 15 significant digits, '.'.
std::string FloatToStrWithDot(double value);
// FloatToStrF with '.' and no thousands separator (ffNumber prints like ffFixed).
std::string FloatToStrFWithDot(double value, TFloatFormat format, int precision, int digits);
// Parses a number with '.' as the only decimal separator; texts of 256 or more characters
// are refused. Returns false on bad text; `value` is always written (0 on bad text).
bool TryStrToFloatWithDot(std::string_view s, float& value);
bool TryStrToFloatWithDot(std::string_view s, double& value);
// Raises EConvertError "\"S\" is an invalid float" on bad text.
double StrToFloatWithDot(std::string_view s);
// `def` on bad text; never raises.
double StrToFloatDefWithDot(std::string_view s, double def);

// ---------------------------------------------------------------------------------------------
// Floating point -> integer (nearest with ties to even; NaN and infinities refused)

// Raises EConvertError "Cannot convert VALUE to an integer" (NaN, infinity) or "Cannot
// convert VALUE to a N-bit integer: out of range".
[[noreturn]] void RaiseFloatToIntError(double value, int bits);

namespace detail {
inline int64_t CheckedToInt64(double rounded, double original) {
  // Both bounds are exact powers of two; NaN fails the test.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
    RaiseFloatToIntError(original, 64);
  return static_cast<int64_t>(rounded);
}
inline int32_t CheckedToInt32(double rounded, double original) {
  if (!(rounded >= -2147483648.0 && rounded < 2147483648.0)) RaiseFloatToIntError(original, 32);
  return static_cast<int32_t>(rounded);
}
}  // namespace detail

// The nearest integer, ties to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
inline int64_t Round(double value) { return detail::CheckedToInt64(std::nearbyint(value), value); }
// Toward zero.
inline int64_t Trunc(double value) { return detail::CheckedToInt64(std::trunc(value), value); }
// Toward minus infinity.
inline int64_t Floor(double value) { return detail::CheckedToInt64(std::floor(value), value); }
// Toward plus infinity.
inline int64_t Ceil(double value) { return detail::CheckedToInt64(std::ceil(value), value); }
// The same into 32-bit integers (out of the 32-bit range raises).
inline int32_t RoundInt(double value) { return detail::CheckedToInt32(std::nearbyint(value), value); }
inline int32_t TruncInt(double value) { return detail::CheckedToInt32(std::trunc(value), value); }
inline int32_t FloorInt(double value) { return detail::CheckedToInt32(std::floor(value), value); }
inline int32_t CeilInt(double value) { return detail::CheckedToInt32(std::ceil(value), value); }
// Round(value) limited to 0..255 (for byte colour components); NaN raises, infinities clamp.
inline uint8_t RoundClampByte(double value) {
  if (std::isnan(value)) RaiseFloatToIntError(value, 8);
  double r = std::nearbyint(value);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// `value` limited to lo..hi (lo <= hi).
template <class T>
constexpr T Clamped(T value, T lo, T hi) {
  return value < lo ? lo : (hi < value ? hi : value);
}
template <class T>
constexpr void ClampVar(T& value, T lo, T hi) {
  value = Clamped(value, lo, hi);
}

// ---------------------------------------------------------------------------------------------
// Integer and floating-point routines

inline void KeepMax(uint32_t& target, uint32_t value) {
  if (value > target) target = value;
}
// The other two axes of 0, 1, 2 in ascending order. Raises ERangeError for another axis.
void OtherTwoAxes(int axis, int& first, int& second);
// (axis + 1) mod 3 and (axis + 2) mod 3. Raises ERangeError for an axis outside 0..2.
void OtherAxesCyclic(int axis, int& first, int& second);
// value + change wrapped into 0..maxValue (also for a large negative change).
// Raises EInvalidArgument when maxValue < 0.
int32_t WrapAddInt(int32_t value, int32_t change, int32_t maxValue);

// x + (y - x) * a, in the precision of the arguments.
inline float Lerp(float a, float x, float y) { return x + (y - x) * a; }
inline double Lerp(double a, double x, double y) { return x + (y - x) * a; }
// Interpolates two angles (radians) the short way round; the result is in [0, 2 pi] when
// the way goes through 0.
float AngleLerp(float a, float angle1, float angle2);

// The smallest multiple of `multiple` that is >= value for value >= 0 (truncating division,
// so -5 and 4 give 0). Raises EInvalidArgument for a multiple of 0.
int32_t RoundUpToMultiple(int32_t value, int32_t multiple);
// floor(log2 value); -1 for 0.
inline int HighestBitIndex(uint32_t value) { return static_cast<int>(std::bit_width(value)) - 1; }
// Exactly one bit set (0 is not a power of 2).
inline bool IsPowerOf2(uint32_t value) { return std::has_single_bit(value); }
// (a + b - 1) div b computed in 64 bits. Raises EInvalidArgument for b = 0.
uint32_t DivRoundUp(uint32_t a, uint32_t b);
int32_t DivRoundUp(int32_t a, int32_t b);

// destBegin + (destEnd - destBegin) * ((sourceVal - sourceBegin) / (sourceEnd - sourceBegin)),
// the integer differences formed in 64 bits. sourceBegin = sourceEnd is the caller's error.
double MapRange(int32_t sourceVal, int32_t sourceBegin, int32_t sourceEnd, int32_t destBegin,
                int32_t destEnd);
double MapRange(int64_t sourceVal, int64_t sourceBegin, int64_t sourceEnd, int64_t destBegin,
                int64_t destEnd);
double MapRange(double sourceVal, double sourceBegin, double sourceEnd, double destBegin,
                double destEnd);
// MapRange limited to the destination range, whatever the order of its bounds.
double MapRangeClamped(double sourceVal, double sourceBegin, double sourceEnd, double destBegin,
                       double destEnd);

// The random source of the library (one per thread): RandomSeed makes the following draws
// repeatable. Random (N): an integer from 0 to N - 1 (0 for N <= 1).
void RandomSeed(uint32_t seed);
int64_t Random(int64_t n);
bool RandomBoolean();
// +1 or -1 with equal chances.
int RandomSign();

// base ^ exponent by repeated squaring, wrapping on overflow. Raises EInvalidArgument for
// a negative exponent.
int32_t IntPow(int32_t base, int32_t exponent);
// arctan(1 / x).
double ArcCot(double x);
// cos(x) / sin(x).
double Cot(double x);

// Floor division: quotient rounded toward minus infinity and remainder in 0..divisor - 1,
// both 32-bit (FloorDivMod(-7, 3) gives -3 and 2). Raises EInvalidArgument when divisor <= 0.
void FloorDivMod(int32_t dividend, int32_t divisor, int32_t& quotient, int32_t& remainder);
// Quotient = Trunc(a / b) and remainder a - quotient * b, corrected into [0, b] for rounding
// in a / b. Raises EConvertError when a / b is not finite or out of the 64-bit range.
void FloatDivMod(double a, double b, int64_t& quotient, double& remainder);
// a modulo b in [0, b]; an exact negative multiple of b gives b.
double FloatModulo(double a, double b);

void MinMax3(double a, double b, double c, double& min, double& max);
void MinMax3(float a, float b, float c, float& min, float& max);

inline uint32_t SwapEndian32(uint32_t value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
         (value >> 24);
}
// A single stored little-endian, in native order (unchanged on little-endian machines).
inline float LittleEndianToNativeSingle(float value) {
  if constexpr (std::endian::native == std::endian::little) {
    return value;
  } else {
    return std::bit_cast<float>(SwapEndian32(std::bit_cast<uint32_t>(value)));
  }
}

// ---------------------------------------------------------------------------------------------
// File names ('/' separates)

// The name without its last extension.
std::string RemoveFileExtension(std::string_view name);
// The last extension, with the one before it when there is one: ".tar.gz", ".gz"; "" when none.
std::string ExtractDoubleFileExt(std::string_view name);
// The file-name part without its last extension.
std::string FileNameWithoutDirAndExt(std::string_view name);
// `path` with a trailing '/' unless it ends with one.
std::string WithPathDelimiter(std::string_view path);
// True when `s` has at least `position` characters and the one at 1-based `position` is `c`.
bool CharAtPosIs(std::string_view s, int64_t position, char c);
bool CharAtPosInSet(std::string_view s, int64_t position, const TSetOfChars& chars);
// A drive letter's colon at position 2 ("c:").
bool HasDriveColon(std::string_view s);
// HasDriveColon or a first character '\' or '/'.
bool IsAbsolutePathStart(std::string_view s);
// "." and "..".
bool IsSpecialDirName(std::string_view name);
// Full path of the running executable (from /proc/self/exe); "" when it cannot be read.
std::string ProgramExeName();

// ---------------------------------------------------------------------------------------------
// Memory

inline void* PointerAdd(void* p, int64_t offset) { return static_cast<uint8_t*>(p) + offset; }
inline const void* PointerAdd(const void* p, int64_t offset) {
  return static_cast<const uint8_t*>(p) + offset;
}
// a - b in bytes.
inline int64_t PointerDiff(const void* a, const void* b) {
  return static_cast<const uint8_t*>(a) - static_cast<const uint8_t*>(b);
}
// `size` bytes from malloc, every byte `fill` (null for size 0); free with FreeMemNiling.
// Raises std::bad_alloc when memory is short.
void* GetClearMem(size_t size, uint8_t fill = 0);
// Frees a block from GetClearMem (or malloc) unless null, and sets the pointer to null.
template <class T>
void FreeMemNiling(T*& p) {
  if (p) {
    std::free(const_cast<std::remove_const_t<T>*>(p));
    p = nullptr;
  }
}
// True when each of `size` bytes equals `value` (true for size 0).
bool IsMemFilledWith(const void* data, size_t size, uint8_t value);
// True when each of `count` 32-bit items equals `value`.
bool IsMemLongFilledWith(const void* data, size_t count, uint32_t value);
// Two 16-byte values, compared as two 64-bit words.
inline bool Equal16Bytes(const void* a, const void* b) {
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  return x[0] == y[0] && x[1] == y[1];
}

// ---------------------------------------------------------------------------------------------
// Messages for the user

enum class TMessageBoxKind { mbError, mbWarning, mbInformation };
// Shows a modal message box (installed by the window layer).
using TMessageBoxHook =
    std::function<void(TMessageBoxKind kind, const std::string& text, const std::string& caption)>;
// Installs the message-box hook and returns the previous one; an empty hook restores the
// default, which writes "CAPTION: TEXT" and a line end to standard error.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);
// Whether the program runs as a console program (the default). A GUI program sets false
// at start, so that its messages become message boxes.
bool IsConsoleProgram();
void SetIsConsoleProgram(bool value);

void ShowErrorBox(const std::string& text, const std::string& caption);
void ShowWarningBox(const std::string& text, const std::string& caption);
void ShowInfoBox(const std::string& text, const std::string& caption);
// Console: text and a line end to standard error; GUI: ShowErrorBox(text, "Error").
void WriteErrorMessage(const std::string& text);
// Console: to standard error; GUI: ShowWarningBox(text, "Warning").
void WriteWarningMessage(const std::string& text);
// Console: to standard output; GUI: ShowInfoBox(text, "Information").
void WriteInfoMessage(const std::string& text);

}  // namespace ostrel

#include "base/OstrelStructList.h"
