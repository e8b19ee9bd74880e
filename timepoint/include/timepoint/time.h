// Time points with a time zone.
//
// A Time is an instant with nanosecond precision, kept as seconds and
// nanoseconds since 0001-01-01 00:00:00 UTC, together with the zone it is
// shown in: UTC or the process's local zone. The local zone is the C
// library's: TZ when set (":UTC", "UTC", "Europe/Berlin", a POSIX rule),
// else /etc/localtime, with zone data from /usr/share/zoneinfo. Times carry
// no monotonic clock reading.
#ifndef TIMEPOINT_TIME_H_
#define TIMEPOINT_TIME_H_

#include <cstdint>
#include <string>

#include "reflect/describe.h"

namespace timepoint {

// Nanoseconds per second.
inline constexpr std::int64_t kSecond = 1'000'000'000;

// The name and offset of a zone at some instant.
struct ZoneInfo {
  std::string name;  // abbreviation, e.g. "UTC", "CEST", "EST"
  int offset = 0;    // seconds east of UTC
};

// A calendar date.
struct Date {
  std::int64_t year = 1;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

// An instant and the zone in which it is shown. The zero value is the first
// instant of year 1 in UTC. Copyable value type; thread-compatible.
class Time {
  REFLECT_CLASS(time, Time, (), (), (sec_, nsec_, local_))

 public:
  // The zero time point: 0001-01-01 00:00:00 UTC.
  constexpr Time() = default;

  // The instant `sec` seconds plus `nsec` nanoseconds after the Unix epoch
  // (1970-01-01 00:00:00 UTC), in the local zone. `nsec` may lie outside
  // [0, 1e9): whole seconds move into `sec` and a negative rest borrows one
  // second, so Unix(-2, 500000000) is the same instant as Unix(-1, -500000000).
  static Time FromUnix(std::int64_t sec, std::int64_t nsec);

  // Seconds since the Unix epoch (negative before it).
  std::int64_t Unix() const;
  // Nanoseconds since the Unix epoch; wraps around when that does not fit
  // (as for the zero time point).
  std::int64_t UnixNano() const;
  // The nanoseconds within the second, 0 to 999999999.
  int Nanosecond() const { return nsec_; }
  // Whether this is the zero time point.
  bool IsZero() const { return sec_ == 0 && nsec_ == 0; }

  // The same instant, shown in UTC.
  Time UTC() const;
  // The same instant, shown in the local zone.
  Time Local() const;
  // Whether the time is shown in the local zone (else in UTC).
  bool InLocalZone() const { return local_; }
  // The abbreviation and offset of the zone in effect at this instant.
  ZoneInfo Zone() const;

  // The calendar date in the time's zone.
  Date CalendarDate() const;
  // The time of day in the time's zone.
  int Hour() const;
  int Minute() const;
  int Second() const;
  // The day of the week, 0 (Sunday) to 6.
  int Weekday() const;

  // The time `d` nanoseconds later (earlier when negative), in the same zone.
  Time Add(std::int64_t d) const;
  // The nanoseconds from `u` to this time, clamped to the int64 range.
  std::int64_t Sub(const Time& u) const;
  // Order and equality of instants, whatever the zones.
  bool Before(const Time& u) const;
  bool After(const Time& u) const;
  bool Equal(const Time& u) const { return sec_ == u.sec_ && nsec_ == u.nsec_; }
  // Same instant and same zone.
  friend bool operator==(const Time&, const Time&) = default;

  // The default text form, "2006-01-02 15:04:05.999999999 -0700 MST": the
  // date (year in at least four digits), the clock, a '.' and the
  // nanoseconds without trailing zeros only when they are not zero, the
  // zone's offset as sign and four digits, and the zone's abbreviation.
  std::string String() const;
  // Appends String() to `out`.
  void AppendString(std::string& out) const;

 private:
  // Local seconds since 0001-01-01 in the time's zone.
  std::int64_t ZoneSeconds() const;

  std::int64_t sec_ = 0;   // seconds since 0001-01-01 00:00:00 UTC
  std::int32_t nsec_ = 0;  // 0 to 999999999
  bool local_ = false;     // shown in the local zone
};

// Time::FromUnix(sec, nsec).
inline Time Unix(std::int64_t sec, std::int64_t nsec) {
  return Time::FromUnix(sec, nsec);
}

// Makes the C library read TZ again, after the environment changed.
void ReloadLocalZone();

// While a TextMemo lives, the texts of times made on its thread (String,
// AppendString) are made as one snapshot: the date, clock and zone written
// for a whole second are kept and used again for the next time in the same
// second and zone, so that a run of times close together (the records of a
// batch) looks the zone up once per second instead of once per time. The
// local zone is taken to stay as it was when a second was first written:
// ReloadLocalZone on the memo's thread clears what it keeps, and a tzset
// made elsewhere while the memo lives shows from the memo's next second on.
// Nothing is kept beyond the memo's life.
//
// Memos nest: an inner one defers to the outer one. Make and destroy a memo
// on the same thread, innermost first (as a local variable).
class TextMemo {
 public:
  TextMemo();
  ~TextMemo();
  TextMemo(const TextMemo&) = delete;
  TextMemo& operator=(const TextMemo&) = delete;

 private:
  friend class Time;
  friend void ReloadLocalZone();

  // The text of the last second written, cut where the fraction goes.
  struct State {
    std::int64_t sec = 0;  // the second, as Time keeps it
    bool local = false;    // written in the local zone (else in UTC)
    bool valid = false;    // whether a second is kept at all
    unsigned char head_len = 0;
    char head[40];     // date and clock, "2006-01-02 15:04:05"
    std::string tail;  // offset and zone, " -0700 MST"
  };

  // The memo in effect on this thread, if any.
  static thread_local State* active_;

  State state_;
  bool owner_ = false;  // whether this is the thread's outermost memo
};

}  // namespace timepoint

#endif  // TIMEPOINT_TIME_H_
