/*
 * Supplies largely independent helpers: platform and compiler descriptions, exception texts,
 * number parsing and formatting with '.', integer and angle arithmetic, random numbers, file
 * names, memory checks, user messages and the number lists. Shared state is small: a cached
 * decimal separator, one random engine per thread, and the message hook with its console flag. A
 * user message goes to a standard stream in a console program; otherwise it passes through ShowBox
 * to the installed hook, or to stderr when there is none. The lists check or resize first and then
 * copy through raw pointers.
 */
#include "base/OstrelUtils.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <typeinfo>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Module start-up

namespace {

// 0 means not read yet. LocaleDecimalSeparator fills it on first use, so start-up order does not
// matter; later changes of the C locale are seen only when InitializeOstrelUtils runs again.
char GLocaleDecimalSeparator = 0;

char ReadLocaleDecimalSeparator() {
  const std::lconv* conv = std::localeconv();
  // Only the first byte of the locale's text is used; a missing or empty one falls back to '.'.
  return (conv && conv->decimal_point && conv->decimal_point[0]) ? conv->decimal_point[0] : '.';
}

}  // namespace

void InitializeOstrelUtils() { GLocaleDecimalSeparator = ReadLocaleDecimalSeparator(); }

void FinalizeOstrelUtils() {}

char LocaleDecimalSeparator() {
  if (GLocaleDecimalSeparator == 0) GLocaleDecimalSeparator = ReadLocaleDecimalSeparator();
  return GLocaleDecimalSeparator;
}

// ---------------------------------------------------------------------------------------------
// Platform and build description

namespace {

// The order must match the values of TOstrelPlatform, because PlatformName indexes this array by
// the enum and PlatformFromName casts the index back.
const char* const PlatformNames[] = {"Desktop", "Android", "iOS", "Nintendo Switch"};

const char* CpuName() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "i386";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

TOstrelPlatform ThisPlatform() { return TOstrelPlatform::opDesktop; }

std::string PlatformName(TOstrelPlatform platform) {
  // As an unsigned index, a negative enum value becomes huge, so the single comparison below
  // rejects both ends.
  auto i = static_cast<size_t>(platform);
  if (i >= std::size(PlatformNames)) RaiseRangeError();
  return PlatformNames[i];
}

TOstrelPlatform PlatformFromName(std::string_view name) {
  for (size_t i = 0; i < std::size(PlatformNames); ++i)
    if (SameText(name, PlatformNames[i])) return static_cast<TOstrelPlatform>(i);
  throw Exception(Format("Invalid platform name \"%s\"", name));
}

std::string CompilerDescription() {
#if defined(__clang__)
  return Format("Clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return Format("GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "Unknown compiler";
#endif
}

std::string PlatformDescription() {
  // The bit count comes from the pointer size: 8 bytes give "64-bit".
  return PlatformName(ThisPlatform()) + ", OS: Linux, CPU: " + CpuName() + " (this exe is using " +
         IntToStr(static_cast<int64_t>(sizeof(void*) * 8)) + "-bit architecture)";
}

// ---------------------------------------------------------------------------------------------
// Exceptions and checks

EInternalError::EInternalError(std::string_view message)
    : Exception("Internal error occured. Please submit a bugreport providing this information "
                "to the developers: " +
                std::string(message)) {}

void RaiseCheckFailed(std::string_view message) { throw ECheckFailed(std::string(message)); }

// Must run directly after the system call it checks, since any call in between may overwrite
// errno.
void CheckOSResult(bool success) {
  if (!success) RaiseLastOSError(errno);
}

void CheckOSResultAt(bool success, std::string_view place) {
  if (success) return;
  // errno is saved before anything else runs. The exception is caught by reference and rethrown
  // with a bare throw, so the new text with the place in front travels in the same object and its
  // type is kept.
  int error = errno;
  try {
    RaiseLastOSError(error);
  } catch (EOSError& e) {
    e.SetMessage(std::string(place) + ": " + e.Message());
    throw;
  }
}

std::string InOutErrorCodeText(int code) {
  // Codes 1..99 are treated as operating system errors. An unlisted code gives empty text, which
  // lets ExceptionMessageText leave out the parentheses.
  if (code >= 1 && code <= 99) return SysErrorMessage(code);
  switch (code) {
    case 100: return "End of File";
    case 101: return "Disk Full";
    case 102: return "File variable not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Error in formatted input";
    case 107: return "File already open";
    default: return "";
  }
}

namespace {

std::string DemangledTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, so the text is copied and then released with
  // free, which also accepts the null of a failed call. On failure the mangled name is returned.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name) ? name : type.name();
  std::free(name);
  return result;
}

std::string MessageText(const std::string& className, const std::string& message, bool isShort) {
  // The short form needs a message: a short exception without text still shows its class name, so
  // the result is not empty.
  if (isShort && !message.empty()) return message;
  std::string r = "Exception \"" + className + "\"";
  if (!message.empty()) r += ":\r\n" + message;
  return r;
}

}  // namespace

std::string ExceptionMessageText(const std::exception& e) {
  // Own exceptions supply their class name themselves; other standard ones get it from the
  // run-time type below. The error code text and the short form are found by further casts on the
  // same object.
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) {
    std::string message = ours->Message();
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
      std::string extra = InOutErrorCodeText(io->ErrorCode());
      if (!extra.empty()) message += " (" + extra + ")";
    }
    return MessageText(ours->ClassName(), message,
                       dynamic_cast<const EShortErrorMessage*>(&e) != nullptr);
  }
  return MessageText(DemangledTypeName(typeid(e)), e.what(), false);
}

std::string ExceptionMessageText(const std::exception_ptr& e) {
  if (!e) return "";
  // The stored exception has to be rethrown to get at its type. Anything not derived from
  // std::exception carries no readable text and is reported as "unknown".
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return ExceptionMessageText(x);
  } catch (...) {
    return MessageText("unknown", "", false);
  }
}

// ---------------------------------------------------------------------------------------------
// Small routines

int ArrayIndexOfStr(std::string_view s, std::span<const std::string> arr) {
  // The first match wins when the array holds duplicates.
  for (size_t i = 0; i < arr.size(); ++i)
    if (arr[i] == s) return static_cast<int>(i);
  return -1;
}

int ArrayIndexOfStr(std::string_view s, std::initializer_list<std::string_view> arr) {
  int i = 0;
  for (std::string_view a : arr) {
    if (a == s) return i;
    ++i;
  }
  return -1;
}

int ArrayIndexOfStrCase(std::string_view s, std::span<const std::string> arr, bool ignoreCase) {
  if (!ignoreCase) return ArrayIndexOfStr(s, arr);
  for (size_t i = 0; i < arr.size(); ++i)
    if (SameText(arr[i], s)) return static_cast<int>(i);
  return -1;
}

int ArrayIndexOfStrCase(std::string_view s, std::initializer_list<std::string_view> arr,
                        bool ignoreCase) {
  if (!ignoreCase) return ArrayIndexOfStr(s, arr);
  int i = 0;
  for (std::string_view a : arr) {
    if (SameText(a, s)) return i;
    ++i;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Numbers and text with '.'

std::string FormatArgsWithDot(std::string_view format, const std::vector<TFormatArg>& args) {
  // The formatter always writes '.'; only the thousands separators of %n and %m go, which
  // makes them print as %f with the same width and precision.
  std::string plain(format);
  bool changed = false;
  // Walks the format one specifier at a time and changes only the type letter: "%8.2n" becomes
  // "%8.2f", while an 'n' in plain text stays.
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != '%') continue;
    size_t j = i + 1;
    // "%%" is a literal percent sign; skipping both characters keeps the second from starting a
    // specifier, as in "%%n".
    if (j < plain.size() && plain[j] == '%') {
      i = j;
      continue;
    }
    while (j < plain.size() && std::string_view("0123456789*:-.").find(plain[j]) != std::string_view::npos)
      ++j;
    // The text ends inside a specifier; it is left as it is for the formatter to judge.
    if (j >= plain.size()) break;
    char& type = plain[j];
    if (type == 'n' || type == 'm') type = 'f', changed = true;
    else if (type == 'N' || type == 'M') type = 'F', changed = true;
    i = j;
  }
  if (!changed) return FormatArgs(format, args);
  try {
    return FormatArgs(plain, args);
  } catch (const EConvertError&) {
    // Report the error with the caller's format text.
    FormatArgs(format, args);
    // Reached only if formatting with the caller's own text did not throw; the first error is then
    // passed on.
    throw;
  }
}

std::string FloatToStrWithDot(double value) { return FloatToStr(value); }

std::string FloatToStrFWithDot(double value, TFloatFormat format, int precision, int digits) {
  // ffNumber would bring in thousands separators, so it is printed as ffFixed.
  if (format == TFloatFormat::ffNumber) format = TFloatFormat::ffFixed;
  return FloatToStrF(value, format, precision, digits);
}

bool TryStrToFloatWithDot(std::string_view s, double& value) {
  if (TryStrToFloat(s, value)) return true;
  // Failure leaves a defined 0. The float overload relies on this, as it converts d without
  // looking at the result first.
  value = 0;
  return false;
}

bool TryStrToFloatWithDot(std::string_view s, float& value) {
  double d;
  bool ok = TryStrToFloatWithDot(s, d);
  value = static_cast<float>(d);
  return ok;
}

double StrToFloatWithDot(std::string_view s) {
  double v;
  if (!TryStrToFloatWithDot(s, v)) throw EConvertError(Format("\"%s\" is an invalid float", s));
  return v;
}

double StrToFloatDefWithDot(std::string_view s, double def) {
  double v;
  return TryStrToFloatWithDot(s, v) ? v : def;
}

// ---------------------------------------------------------------------------------------------
// Floating point -> integer

void RaiseFloatToIntError(double value, int bits) {
  // NaN and infinities have no range to exceed, so their message leaves out the bit size.
  if (!std::isfinite(value))
    throw EConvertError(Format("Cannot convert %s to an integer", FloatToStr(value)));
  throw EConvertError(
      Format("Cannot convert %s to a %d-bit integer: out of range", FloatToStr(value), bits));
}

// ---------------------------------------------------------------------------------------------
// Integer and floating-point routines

namespace {

void CheckAxis(int axis) {
  if (axis < 0 || axis > 2) RaiseRangeError();
}

}  // namespace

void OtherTwoAxes(int axis, int& first, int& second) {
  // The two axes come in ascending order: axis 1 gives 0 and 2. OtherAxesCyclic instead continues
  // round the cycle, so axis 1 gives 2 and 0 there. Swapping the two routines would flip the
  // orientation of anything built from the pair.
  static const int First[3] = {1, 0, 0}, Second[3] = {2, 2, 1};
  CheckAxis(axis);
  first = First[axis];
  second = Second[axis];
}

void OtherAxesCyclic(int axis, int& first, int& second) {
  static const int First[3] = {1, 2, 0}, Second[3] = {2, 0, 1};
  CheckAxis(axis);
  first = First[axis];
  second = Second[axis];
}

int32_t WrapAddInt(int32_t value, int32_t change, int32_t maxValue) {
  if (maxValue < 0) throw EInvalidArgument(Format("WrapAddInt: MaxValue %d is negative", maxValue));
  // With maxValue 2147483647 the range is 2147483648, which does not fit in 32 bits; the sum of
  // value and change can also exceed them.
  int64_t range = static_cast<int64_t>(maxValue) + 1;
  int64_t r = (static_cast<int64_t>(value) + change) % range;
  // The remainder takes the sign of the dividend. Value 0, change -1 and maxValue 4 give -1 % 5 =
  // -1, and adding 5 wraps it to 4.
  if (r < 0) r += range;
  return static_cast<int32_t>(r);
}

namespace {
constexpr double TwoPi = 6.283185307179586;
}  // namespace

float AngleLerp(float a, float angle1, float angle2) {
  angle1 = static_cast<float>(FloatModulo(angle1, TwoPi));
  angle2 = static_cast<float>(FloatModulo(angle2, TwoPi));
  // Putting the smaller angle first leaves just two ways round to compare; a is mirrored so that
  // it still runs from the caller's first angle to the second.
  if (angle1 > angle2) {
    a = 1 - a;
    std::swap(angle1, angle2);
  }
  // When the way through zero is shorter, one turn is added to the smaller angle. In degrees, from
  // 350 to 10 with a = 0.25: after the swap a is 0.75, and going from 370 to 350 gives 355.
  if (static_cast<double>(angle2) - angle1 > (static_cast<double>(angle1) + TwoPi) - angle2)
    return static_cast<float>(
        FloatModulo(Lerp(static_cast<double>(a), angle1 + TwoPi, static_cast<double>(angle2)), TwoPi));
  return Lerp(a, angle1, angle2);
}

int32_t RoundUpToMultiple(int32_t value, int32_t multiple) {
  if (multiple == 0) throw EInvalidArgument("RoundUpToMultiple: Multiple is 0");
  // In 64 bits, so that -2147483648 and -1 do not trap.
  int64_t v = value, m = multiple;
  if (v % m == 0) return value;
  // For positive operands the truncated quotient plus one is the next multiple: 7 and 4 give (1 +
  // 1) * 4 = 8. Exact multiples have already returned.
  return static_cast<int32_t>((v / m + 1) * m);
}

uint32_t DivRoundUp(uint32_t a, uint32_t b) {
  if (b == 0) throw EInvalidArgument("DivRoundUp: division by zero");
  // Adding b - 1 pushes any remainder into the next quotient: 7 and 3 give 9 / 3 = 3. The sum is
  // formed in 64 bits because it can pass 4294967295.
  return static_cast<uint32_t>((static_cast<uint64_t>(a) + b - 1) / b);
}

int32_t DivRoundUp(int32_t a, int32_t b) {
  if (b == 0) throw EInvalidArgument("DivRoundUp: division by zero");
  return static_cast<int32_t>((static_cast<int64_t>(a) + b - 1) / b);
}

double MapRange(int32_t sourceVal, int32_t sourceBegin, int32_t sourceEnd, int32_t destBegin,
                int32_t destEnd) {
  // Widened first, so that the differences of the bounds cannot overflow 32 bits.
  return MapRange(static_cast<int64_t>(sourceVal), static_cast<int64_t>(sourceBegin),
                  static_cast<int64_t>(sourceEnd), static_cast<int64_t>(destBegin),
                  static_cast<int64_t>(destEnd));
}

double MapRange(int64_t sourceVal, int64_t sourceBegin, int64_t sourceEnd, int64_t destBegin,
                int64_t destEnd) {
  // The differences are taken as integers and only then converted, so large neighbouring values
  // keep their exact distance. An empty source range divides by zero in floating point, giving an
  // infinity or NaN instead of a trap.
  double destDiff = static_cast<double>(destEnd - destBegin);
  double valDiff = static_cast<double>(sourceVal - sourceBegin);
  double sourceDiff = static_cast<double>(sourceEnd - sourceBegin);
  return static_cast<double>(destBegin) + destDiff * (valDiff / sourceDiff);
}

double MapRange(double sourceVal, double sourceBegin, double sourceEnd, double destBegin,
                double destEnd) {
  return destBegin + (destEnd - destBegin) * ((sourceVal - sourceBegin) / (sourceEnd - sourceBegin));
}

double MapRangeClamped(double sourceVal, double sourceBegin, double sourceEnd, double destBegin,
                       double destEnd) {
  double v = MapRange(sourceVal, sourceBegin, sourceEnd, destBegin, destEnd);
  // A falling target range needs its limits exchanged. Mapping 12 from 0..10 to 100..0 gives -20,
  // which is below destEnd and returns 0. A NaN fails each comparison and comes back as NaN.
  if (destBegin > destEnd) {
    if (destEnd > v) return destEnd;
    if (destBegin < v) return destBegin;
    return v;
  }
  if (destBegin > v) return destBegin;
  if (destEnd < v) return destEnd;
  return v;
}

namespace {

std::mt19937& RandomEngine() {
  // Each thread has its own engine, seeded from the random device on first use. RandomSeed
  // therefore makes only the calling thread's sequence repeatable.
  thread_local std::mt19937 engine{std::random_device{}()};
  return engine;
}

}  // namespace

void RandomSeed(uint32_t seed) { RandomEngine().seed(seed); }

int64_t Random(int64_t n) {
  // For n of 1 or less the answer is fixed and the engine does not advance; the distribution would
  // need a non-empty range.
  if (n <= 1) return 0;
  return std::uniform_int_distribution<int64_t>(0, n - 1)(RandomEngine());
}

bool RandomBoolean() { return std::uniform_int_distribution<int>(0, 1)(RandomEngine()) == 0; }

int RandomSign() {
  static const int Signs[2] = {-1, 1};
  return Signs[RandomBoolean() ? 1 : 0];
}

int32_t IntPow(int32_t base, int32_t exponent) {
  if (exponent < 0) throw EInvalidArgument(Format("IntPow: negative exponent %d", exponent));
  // Unsigned arithmetic wraps exactly like 32-bit two's complement.
  uint32_t b = static_cast<uint32_t>(base), result = 1;
  uint32_t e = static_cast<uint32_t>(exponent);
  // Squaring method: result * b^e stays the same, modulo 2^32, through the loop. For 3^5, result
  // becomes 3 and e 4; two squarings make b 81 and e 1; then result is 243. The inner loop ends
  // because e is not 0, and exponent 0 returns 1 for any base.
  while (e != 0) {
    while ((e & 1u) == 0) {
      b *= b;
      e >>= 1;
    }
    result *= b;
    --e;
  }
  return static_cast<int32_t>(result);
}

// Negative x gives negative angles; at 0 the quotient is infinite and the result is plus or minus
// half of pi, by the sign of the zero.
double ArcCot(double x) { return std::atan(1 / x); }

double Cot(double x) {
  double s, c;
  ::sincos(x, &s, &c);
  return c / s;
}

void FloorDivMod(int32_t dividend, int32_t divisor, int32_t& quotient, int32_t& remainder) {
  if (divisor <= 0) throw EInvalidArgument(Format("FloorDivMod: divisor %d is not positive", divisor));
  int32_t q = dividend / divisor, r = dividend % divisor;
  // C++ division truncates towards zero, so a negative remainder means the quotient is one too
  // high. -7 by 3 starts as -2 and -1 and becomes -3 and 2.
  if (r < 0) {
    --q;
    r += divisor;
  }
  quotient = q;
  remainder = r;
}

void FloatDivMod(double a, double b, int64_t& quotient, double& remainder) {
  // Rounding in a / b can put the quotient one off next to an exact multiple; the branches below
  // bring the remainder back to 0..b. A negative remainder is simply set to 0, so a negative
  // dividend has to be negated by the caller, as FloatModulo does.
  int64_t q = Trunc(a / b);
  double r = a - static_cast<double>(q) * b;
  if (r < 0) {
    r = 0;
  } else if (r >= b) {
    r -= b;
    ++q;
    if (r < 0) r = 0;
    else if (r > b) r = b;
  }
  quotient = q;
  remainder = r;
}

double FloatModulo(double a, double b) {
  int64_t q;
  double r;
  if (a >= 0) {
    FloatDivMod(a, b, q, r);
    return r;
  }
  // A negative a is mirrored: the remainder of -a is taken away from b, so -1 modulo 3 gives 3 - 1
  // = 2. This branch subtracts in Single and clamps to 0..b.
  FloatDivMod(-a, b, q, r);
  float fb = static_cast<float>(b);
  float result = fb - static_cast<float>(r);
  if (result < 0) result = 0;
  else if (result > fb) result = fb;
  return result;
}

namespace {

template <class F>
void MinMax3Of(F a, F b, F c, F& min, F& max) {
  min = a;
  max = a;
  // min and max both still equal a here, so b can replace at most one of them, and comparing with
  // a is the same as comparing with max.
  if (b < min) min = b;
  else if (b > a) max = b;
  if (c < min) min = c;
  else if (c > max) max = c;
}

}  // namespace

void MinMax3(double a, double b, double c, double& min, double& max) { MinMax3Of(a, b, c, min, max); }
void MinMax3(float a, float b, float c, float& min, float& max) { MinMax3Of(a, b, c, min, max); }

// ---------------------------------------------------------------------------------------------
// File names

std::string RemoveFileExtension(std::string_view name) { return ChangeFileExt(name, ""); }

std::string ExtractDoubleFileExt(std::string_view name) {
  std::string last = ExtractFileExt(name);
  if (last.empty()) return last;
  // The last extension is cut off before searching again: "a.tar.gz" gives ".gz", then ".tar" from
  // "a.tar", joined to ".tar.gz". With a single extension the first part is empty.
  return ExtractFileExt(name.substr(0, name.size() - last.size())) + last;
}

std::string FileNameWithoutDirAndExt(std::string_view name) {
  return RemoveFileExtension(ExtractFileName(name));
}

std::string WithPathDelimiter(std::string_view path) { return IncludeTrailingPathDelimiter(path); }

bool CharAtPosIs(std::string_view s, int64_t position, char c) {
  // Positions count from 1. The range tests come first, so the character is read only when it
  // exists; positions outside the text give false.
  return position >= 1 && static_cast<uint64_t>(position) <= s.size() &&
         s[static_cast<size_t>(position - 1)] == c;
}

bool CharAtPosInSet(std::string_view s, int64_t position, const TSetOfChars& chars) {
  return position >= 1 && static_cast<uint64_t>(position) <= s.size() &&
         chars.Contains(s[static_cast<size_t>(position - 1)]);
}

bool HasDriveColon(std::string_view s) { return CharAtPosIs(s, 2, ':'); }

bool IsAbsolutePathStart(std::string_view s) {
  // A colon in second place is enough, whatever follows it, and both slash directions count on
  // this platform too.
  return HasDriveColon(s) || (!s.empty() && (s[0] == '\\' || s[0] == '/'));
}

bool IsSpecialDirName(std::string_view name) { return name == "." || name == ".."; }

std::string ProgramExeName() {
  // The link's length is not known in advance (and may exceed PATH_MAX): grow until it fits.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "";
    // readlink cuts a long path silently and writes no terminator, so a completely full buffer may
    // be incomplete and is tried again at double size.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    // Doubling from 256 reaches 1 MiB, which is still tried; after that the search gives up with
    // an empty name.
    if (buf.size() >= (size_t(1) << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Memory

void* GetClearMem(size_t size, uint8_t fill) {
  if (size == 0) return nullptr;
  // The block comes from malloc, so it is released with free, not delete.
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  std::memset(p, fill, size);
  return p;
}

bool IsMemFilledWith(const void* data, size_t size, uint8_t value) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The multiplication repeats the byte: 0xAB becomes 0xABABABAB, so four bytes are compared at
  // once.
  const uint32_t v4 = 0x01010101u * value;
  const uint16_t v2 = static_cast<uint16_t>(0x0101u * value);
  while (size >= 4) {
    uint32_t x;
    // Copying into a local works at any alignment, where reading through a cast pointer would not.
    std::memcpy(&x, p, 4);
    if (x != v4) return false;
    p += 4;
    size -= 4;
  }
  if (size >= 2) {
    uint16_t x;
    std::memcpy(&x, p, 2);
    if (x != v2) return false;
    p += 2;
    size -= 2;
  }
  // At most one byte is left: 7 bytes are checked as 4 + 2 + 1. Size 0 gives true without reading
  // data.
  return size == 0 || *p == value;
}

bool IsMemLongFilledWith(const void* data, size_t count, uint32_t value) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // count is in 32-bit items, so p moves 4 bytes for each.
  for (size_t i = 0; i < count; ++i, p += 4) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    if (x != value) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Messages for the user

namespace {

std::mutex GMessageMutex;
TMessageBoxHook GMessageBoxHook;
bool GIsConsoleProgram = true;

void WriteLine(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  // Flushing at once keeps the message visible even if the program stops right after it.
  std::fflush(f);
}

void ShowBox(TMessageBoxKind kind, const std::string& text, const std::string& caption) {
  TMessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(GMessageMutex);
    // The hook is copied under the lock and called after its release. A hook that shows another
    // box or replaces itself would otherwise block on the same mutex.
    hook = GMessageBoxHook;
  }
  if (hook) {
    hook(kind, text, caption);
    return;
  }
  WriteLine(stderr, caption.empty() ? text : caption + ": " + text);
}

}  // namespace

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(GMessageMutex);
  // After the swap the parameter holds the previous hook; returning it lets the caller restore it
  // later.
  std::swap(hook, GMessageBoxHook);
  return hook;
}

bool IsConsoleProgram() { return GIsConsoleProgram; }
void SetIsConsoleProgram(bool value) { GIsConsoleProgram = value; }

void ShowErrorBox(const std::string& text, const std::string& caption) {
  ShowBox(TMessageBoxKind::mbError, text, caption);
}
void ShowWarningBox(const std::string& text, const std::string& caption) {
  ShowBox(TMessageBoxKind::mbWarning, text, caption);
}
void ShowInfoBox(const std::string& text, const std::string& caption) {
  ShowBox(TMessageBoxKind::mbInformation, text, caption);
}

void WriteErrorMessage(const std::string& text) {
  if (IsConsoleProgram()) WriteLine(stderr, text);
  else ShowErrorBox(text, "Error");
}

void WriteWarningMessage(const std::string& text) {
  if (IsConsoleProgram()) WriteLine(stderr, text);
  else ShowWarningBox(text, "Warning");
}

void WriteInfoMessage(const std::string& text) {
  // Information goes to stdout, unlike errors and warnings, so redirected output contains it.
  if (IsConsoleProgram()) WriteLine(stdout, text);
  else ShowInfoBox(text, "Information");
}

// ---------------------------------------------------------------------------------------------
// Number lists

namespace {

// |a - b| <= max(min(|a|, |b|) * r, r): the tolerance formed in double precision and taken
// to the items' precision, the difference in the items' precision (false for NaNs).
template <class F>
bool FloatsEqual(F a, F b, double r) {
  // With r = 0.0001, 1000 and 1000.05 are equal because the tolerance is 0.1; near zero it does
  // not fall below r itself.
  double m = std::min(std::fabs(a), std::fabs(b)) * r;
  F e = static_cast<F>(m > r ? m : r);
  return std::fabs(a - b) <= e;
}

}  // namespace

uint16_t TWordList::Max() const {
  // An empty list gives 0, the same as a list of zeros.
  uint16_t m = 0;
  for (uint16_t v : *this)
    if (v > m) m = v;
  return m;
}

void TWordList::Assign(const TLongIntList& source) {
  const int64_t n = source.Count();
  const int32_t* from = source.L();
  // The whole source is checked before the list is resized, so a value out of range leaves the old
  // contents untouched.
  for (int64_t i = 0; i < n; ++i)
    if (from[i] < 0 || from[i] > 65535)
      throw ERangeError(Format("Value %d at index %d does not fit in 0..65535", from[i], i));
  SetCount(n);
  uint16_t* to = L();
  for (int64_t i = 0; i < n; ++i) to[i] = static_cast<uint16_t>(from[i]);
}

uint32_t TLongWordList::Max() const {
  uint32_t m = 0;
  for (uint32_t v : *this)
    if (v > m) m = v;
  return m;
}

void TLongWordList::Assign(const TLongIntList& source) {
  SetCount(source.Count());
  // The bits are copied unchanged, so -1 becomes 4294967295. The count test keeps memcpy away from
  // the pointers of empty lists.
  if (source.Count() > 0)
    std::memcpy(L(), source.L(), static_cast<size_t>(source.Count()) * sizeof(uint32_t));
}

int32_t TLongIntList::Max() const {
  // An empty list returns this lowest value, -2147483648.
  int32_t m = std::numeric_limits<int32_t>::min();
  for (int32_t v : *this)
    if (v > m) m = v;
  return m;
}

int32_t TLongIntList::Sum() const {
  // Summed as unsigned, so an overflow wraps around instead of being undefined as it is for signed
  // integers.
  uint32_t s = 0;
  for (int32_t v : *this) s += static_cast<uint32_t>(v);
  return static_cast<int32_t>(s);
}

void TLongIntList::DeleteRange(int64_t index, int64_t delCount) {
  if (index < 0) RaiseListIndexError(index);
  if (index >= Count() || delCount <= 0) return;
  // Limited to what is left: deleting 10 from index 3 of 5 items removes 2. Without this the end
  // iterator would pass the end of the list.
  delCount = std::min(delCount, Count() - index);
  FItems.erase(FItems.begin() + index, FItems.begin() + index + delCount);
}

void TLongIntList::AddDuplicate(int32_t item, int64_t duplicateCount) {
  if (duplicateCount <= 0) return;
  FItems.insert(FItems.end(), static_cast<size_t>(duplicateCount), item);
}

bool TLongIntList::Equals(const TObject* other) const {
  // The type test comes before the static_cast, which checks nothing itself; null and other
  // classes compare unequal.
  return other && other->Is<TLongIntList>() &&
         PerfectlyEquals(*static_cast<const TLongIntList*>(other));
}

std::unique_ptr<TDoubleList> TSingleList::ToDouble() const {
  auto result = std::make_unique<TDoubleList>();
  result->Assign(*this);
  return result;
}

void TSingleList::Assign(const TDoubleList& source) {
  SetCount(source.Count());
  float* to = L();
  const double* from = source.L();
  for (int64_t i = 0, n = source.Count(); i < n; ++i) to[i] = static_cast<float>(from[i]);
}

void TSingleList::AppendFloats(const TFloatList& floats) {
  int64_t old = Count(), n = floats.Count();
  SetCount(old + n);
  // The pointer is taken after SetCount, because growing may move the storage; old marks where the
  // new items start.
  float* to = L() + old;
  const double* from = floats.L();
  for (int64_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}

void TSingleList::AssignLerpRange(float fraction, const TStructList<float>& v1,
                                  const TStructList<float>& v2, int64_t index1, int64_t index2,
                                  int64_t count) {
  LerpRangeWith(v1, v2, index1, index2, count,
                [fraction](float a, float b) { return Lerp(fraction, a, b); });
}

bool TSingleList::Equals(const TObject* other) const {
  if (!other || !other->Is<TSingleList>()) return false;
  const auto& o = *static_cast<const TSingleList*>(other);
  if (o.Count() != Count()) return false;
  const float* a = L();
  const float* b = o.L();
  for (int64_t i = 0, n = Count(); i < n; ++i)
    if (!FloatsEqual(a[i], b[i], 0.0001)) return false;
  return true;
}

float TSingleList::Sum() const {
  float s = 0;
  for (float v : *this) s += v;
  return s;
}

void TSingleList::MultiplyAll(float factor) {
  for (float& v : FItems) v *= factor;
}

void TSingleList::SortAndRemoveDuplicates() {
  if (FItems.empty()) return;
  // A strict weak order also with NaNs (they go last), which std::sort needs.
  std::sort(FItems.begin(), FItems.end(), [](float a, float b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // target is the index of the last item kept. It never passes i, so the unread items are not
  // overwritten: 1, 1, 2 moves the 2 to index 1 and leaves a count of 2. NaNs are unequal even to
  // themselves, so all of them stay.
  size_t target = 0;
  for (size_t i = 0; i + 1 < FItems.size(); ++i)
    if (!(FItems[i + 1] == FItems[i])) FItems[++target] = FItems[i + 1];
  SetCount(static_cast<int64_t>(target) + 1);
}

std::unique_ptr<TSingleList> TDoubleList::ToSingle() const {
  auto result = std::make_unique<TSingleList>();
  result->Assign(*this);
  return result;
}

void TDoubleList::Assign(const TSingleList& source) {
  SetCount(source.Count());
  double* to = L();
  const float* from = source.L();
  for (int64_t i = 0, n = source.Count(); i < n; ++i) to[i] = from[i];
}

void TDoubleList::AssignLerpRange(float fraction, const TStructList<double>& v1,
                                  const TStructList<double>& v2, int64_t index1, int64_t index2,
                                  int64_t count) {
  // Widened once, so the interpolation of the items runs in double precision.
  const double f = fraction;
  LerpRangeWith(v1, v2, index1, index2, count, [f](double a, double b) { return Lerp(f, a, b); });
}

bool TDoubleList::Equals(const TObject* other) const {
  if (!other || !other->Is<TDoubleList>()) return false;
  const auto& o = *static_cast<const TDoubleList*>(other);
  if (o.Count() != Count()) return false;
  const double* a = L();
  const double* b = o.L();
  for (int64_t i = 0, n = Count(); i < n; ++i)
    if (!FloatsEqual(a[i], b[i], 1e-12)) return false;
  return true;
}

void TFloatList::AppendFloats(const TSingleList& floats) {
  int64_t old = Count(), n = floats.Count();
  SetCount(old + n);
  double* to = L() + old;
  const float* from = floats.L();
  for (int64_t i = 0; i < n; ++i) to[i] = from[i];
}

std::unique_ptr<TLongIntList> TBooleanList::ToLongInt() const {
  auto result = std::make_unique<TLongIntList>();
  result->SetCount(Count());
  int32_t* to = result->L();
  const TByteBool* from = L();
  // Any true value is stored as exactly 1.
  for (int64_t i = 0, n = Count(); i < n; ++i) to[i] = from[i] ? 1 : 0;
  return result;
}

bool TBooleanList::Equals(const TObject* other) const {
  return other && other->Is<TBooleanList>() &&
         PerfectlyEquals(*static_cast<const TBooleanList*>(other));
}

}  // namespace ostrel
