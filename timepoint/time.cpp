#include "timepoint/time.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

namespace timepoint {
namespace {

// Seconds from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixToInternal = 62135596800;
constexpr std::int64_t kSecondsPerDay = 86400;

// Two's complement addition, wrapping around like the hardware does.
constexpr std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t WrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
Date CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Writes `v` (0 to 99) as two digits.
char* Put2(char* p, std::int64_t v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// PutPadded for the values its fast paths do not take.
char* PutPaddedSlow(char* p, std::int64_t v, int width) {
  char digits[20];
  char* const end = digits + sizeof digits;
  char* d = end;
  std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  do {
    *--d = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  const int len = static_cast<int>(end - d) + (v < 0 ? 1 : 0);
  for (int n = len; n < width; ++n)
    *p++ = '0';
  if (v < 0) *p++ = '-';
  std::memcpy(p, d, static_cast<std::size_t>(end - d));
  return p + (end - d);
}

// Writes `v` in decimal at `p`, after as many zeros as make it at least
// `width` characters long (a minus sign counts, and comes after the zeros);
// returns the end of what it wrote. Years of four digits and two-digit
// fields are written in place.
inline char* PutPadded(char* p, std::int64_t v, int width) {
  if (width == 4 && v >= 0 && v < 10000) return Put2(Put2(p, v / 100), v % 100);
  if (width == 2 && v >= 0 && v < 100) return Put2(p, v);
  return PutPaddedSlow(p, v, width);
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  if (nsec < 0 || nsec >= kSecond) {
    const std::int64_t n = nsec / kSecond;
    sec = WrapAdd(sec, n);
    nsec -= n * kSecond;
    if (nsec < 0) {
      nsec += kSecond;
      sec = WrapAdd(sec, -1);
    }
  }
  Time t;
  t.sec_ = WrapAdd(sec, kUnixToInternal);
  t.nsec_ = static_cast<std::int32_t>(nsec);
  t.local_ = true;
  return t;
}

std::int64_t Time::Unix() const {
  return WrapAdd(sec_, -kUnixToInternal);
}

std::int64_t Time::UnixNano() const {
  return WrapAdd(WrapMul(Unix(), kSecond), nsec_);
}

Time Time::UTC() const {
  Time t = *this;
  t.local_ = false;
  return t;
}

Time Time::Local() const {
  Time t = *this;
  t.local_ = true;
  return t;
}

ZoneInfo Time::Zone() const {
  if (!local_) return {"UTC", 0};
  const std::int64_t unix = Unix();
  if (unix < std::numeric_limits<time_t>::min() || unix > std::numeric_limits<time_t>::max()) {
    return {"UTC", 0};
  }
  const auto tt = static_cast<time_t>(unix);
  tm parts{};
  // The zone's name is text the C library makes on first use and keeps,
  // under a lock of its own that every localtime_r takes, so calls on
  // several threads already run one at a time; the same order under a lock
  // of ours lets thread checkers, which do not see the library's lock, see
  // that the text was written before it is read.
  static std::mutex zone_mu;
  std::lock_guard<std::mutex> lock(zone_mu);
  if (localtime_r(&tt, &parts) == nullptr) return {"UTC", 0};
  return {parts.tm_zone != nullptr ? parts.tm_zone : "", static_cast<int>(parts.tm_gmtoff)};
}

std::int64_t Time::ZoneSeconds() const {
  return local_ ? WrapAdd(sec_, Zone().offset) : sec_;
}

Date Time::CalendarDate() const {
  return CivilFromDays(FloorDiv(ZoneSeconds(), kSecondsPerDay) - kUnixToInternal / kSecondsPerDay);
}

int Time::Hour() const {
  const std::int64_t s = ZoneSeconds();
  return static_cast<int>((s - FloorDiv(s, kSecondsPerDay) * kSecondsPerDay) / 3600);
}

int Time::Minute() const {
  const std::int64_t s = ZoneSeconds();
  return static_cast<int>((s - FloorDiv(s, 3600) * 3600) / 60);
}

int Time::Second() const {
  const std::int64_t s = ZoneSeconds();
  return static_cast<int>(s - FloorDiv(s, 60) * 60);
}

int Time::Weekday() const {
  // 0001-01-01 was a Monday.
  const std::int64_t days = FloorDiv(ZoneSeconds(), kSecondsPerDay);
  return static_cast<int>((days % 7 + 7 + 1) % 7);
}

Time Time::Add(std::int64_t d) const {
  std::int64_t dsec = d / kSecond;
  std::int64_t nsec = nsec_ + d % kSecond;
  if (nsec >= kSecond) {
    ++dsec;
    nsec -= kSecond;
  } else if (nsec < 0) {
    --dsec;
    nsec += kSecond;
  }
  Time t = *this;
  t.sec_ = WrapAdd(sec_, dsec);
  t.nsec_ = static_cast<std::int32_t>(nsec);
  return t;
}

std::int64_t Time::Sub(const Time& u) const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t dsec = 0;
  std::int64_t d = 0;
  if (__builtin_sub_overflow(sec_, u.sec_, &dsec) || __builtin_mul_overflow(dsec, kSecond, &d) ||
      __builtin_add_overflow(d, std::int64_t{nsec_ - u.nsec_}, &d)) {
    return Before(u) ? kMin : kMax;
  }
  return d;
}

bool Time::Before(const Time& u) const {
  return sec_ < u.sec_ || (sec_ == u.sec_ && nsec_ < u.nsec_);
}

bool Time::After(const Time& u) const {
  return sec_ > u.sec_ || (sec_ == u.sec_ && nsec_ > u.nsec_);
}

std::string Time::String() const {
  std::string out;
  AppendString(out);
  return out;
}

thread_local TextMemo::State* TextMemo::active_ = nullptr;

TextMemo::TextMemo() {
  if (active_ == nullptr) {
    active_ = &state_;
    owner_ = true;
  }
}

TextMemo::~TextMemo() {
  if (owner_) active_ = nullptr;
}

namespace {

// Writes the nanoseconds `nsec` (1 to 999999999) as '.' and nine digits
// without the trailing zeros.
char* PutFraction(char* p, std::int64_t nsec) {
  *p++ = '.';
  // The first digit, then four pairs.
  const std::int64_t rest = nsec % 100'000'000;
  *p++ = static_cast<char>('0' + nsec / 100'000'000);
  p = Put2(p, rest / 1'000'000);
  p = Put2(p, rest / 10'000 % 100);
  p = Put2(p, rest / 100 % 100);
  p = Put2(p, rest % 100);
  while (p[-1] == '0')
    --p;
  return p;
}

// Writes the offset `offset` (seconds east of UTC) in whole minutes, as
// sign, hours and minutes.
char* PutOffset(char* p, int offset) {
  int minutes = offset / 60;
  if (minutes < 0) {
    *p++ = '-';
    minutes = -minutes;
  } else {
    *p++ = '+';
  }
  p = PutPadded(p, minutes / 60, 2);
  return PutPadded(p, minutes % 60, 2);
}

}  // namespace

void Time::AppendString(std::string& out) const {
  TextMemo::State* const memo = TextMemo::active_;
  if (memo != nullptr && memo->valid && memo->sec == sec_ && memo->local == local_) {
    // The same second as the last one: only the fraction is new.
    char frac[10];
    char* const frac_end = nsec_ != 0 ? PutFraction(frac, nsec_) : frac;
    out.reserve(out.size() + memo->head_len + static_cast<std::size_t>(frac_end - frac) +
                memo->tail.size());
    out.append(memo->head, memo->head_len);
    out.append(frac, frac_end);
    out += memo->tail;
    return;
  }

  const ZoneInfo zone = Zone();
  const std::int64_t s = WrapAdd(sec_, zone.offset);
  const std::int64_t days = FloorDiv(s, kSecondsPerDay);
  const std::int64_t clock = s - days * kSecondsPerDay;
  const Date date = CivilFromDays(days - kUnixToInternal / kSecondsPerDay);

  // Everything but the zone's name, written in place: at most 21 characters
  // of year, 25 of date, clock and fraction, and 2 x 14 of offsets.
  char buf[96];
  char* p = buf;
  if (date.year < 0) {
    *p++ = '-';
    p = PutPadded(p, -date.year, 4);
  } else {
    p = PutPadded(p, date.year, 4);
  }
  *p++ = '-';
  p = Put2(p, date.month);
  *p++ = '-';
  p = Put2(p, date.day);
  *p++ = ' ';
  p = Put2(p, clock / 3600);
  *p++ = ':';
  p = Put2(p, clock / 60 % 60);
  *p++ = ':';
  p = Put2(p, clock % 60);
  char* const head_end = p;
  if (nsec_ != 0) p = PutFraction(p, nsec_);
  char* const tail_start = p;
  *p++ = ' ';
  p = PutOffset(p, zone.offset);
  *p++ = ' ';
  if (zone.name.empty()) p = PutOffset(p, zone.offset);
  out.reserve(out.size() + static_cast<std::size_t>(p - buf) + zone.name.size());
  out.append(buf, p);
  out += zone.name;

  // Kept for the next time in this second.
  const auto head_len = static_cast<std::size_t>(head_end - buf);
  if (memo != nullptr && head_len <= sizeof memo->head) {
    memo->valid = false;
    memo->sec = sec_;
    memo->local = local_;
    memo->head_len = static_cast<unsigned char>(head_len);
    std::memcpy(memo->head, buf, head_len);
    memo->tail.assign(tail_start, p);
    memo->tail += zone.name;
    memo->valid = true;
  }
}

void ReloadLocalZone() {
  tzset();
  if (TextMemo::active_ != nullptr) TextMemo::active_->valid = false;
}

}  // namespace timepoint
