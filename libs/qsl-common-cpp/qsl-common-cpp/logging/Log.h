#pragma once

// The log call convention: every line goes to the process-wide default logger, carrying
// the source file, line and function of the call site, with a fmt format string and its
// arguments. The audio thread never calls these.

#include <spdlog/spdlog.h>

#include "qsl-common-cpp/logging/JuceStringFormatter.h"

#define LOG_INFO(...) SPDLOG_LOGGER_CALL(spdlog::default_logger_raw(), spdlog::level::info, __VA_ARGS__)
#define LOG_WARN(...) SPDLOG_LOGGER_CALL(spdlog::default_logger_raw(), spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) SPDLOG_LOGGER_CALL(spdlog::default_logger_raw(), spdlog::level::err, __VA_ARGS__)
