// The standard logger: dated lines on standard error.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "hosting/hosting.h"
#include "strfmt/writer.h"

namespace hosting {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += message;
  if (line.empty() || line.back() != '\n') line += '\n';
  (void)strfmt::WriteAll(STDERR_FILENO, line);
}

void LogFatal(std::string_view message) {
  LogLine(message);
  std::_Exit(1);
}

}  // namespace hosting
