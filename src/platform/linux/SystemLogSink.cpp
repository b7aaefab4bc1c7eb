/*
 * Sends one log line to the system log at the syslog priority of its type, through sd_journal_send
 * when QIRO_HAVE_SYSTEMD is defined and through syslog otherwise, then copies it to standard error
 * if the constructor asked for that.
 */
#include "platform/linux/SystemLogSink.h"

#include "core/FileDescriptor.h"

#include <cerrno>
#include <syslog.h>
#include <unistd.h>
#ifdef QIRO_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace qiro {

SystemLogSink::SystemLogSink(bool alsoStandardError) : stderr_(alsoStandardError) {}

void SystemLogSink::write(LogType type, const std::string& line) {
    int priority = LOG_NOTICE;  // the default type
    switch (type) {
        case LogType::debug: priority = LOG_DEBUG; break;
        case LogType::info: priority = LOG_INFO; break;
        case LogType::defaultType: priority = LOG_NOTICE; break;
        case LogType::error: priority = LOG_ERR; break;
    }
#ifdef QIRO_HAVE_SYSTEMD
    sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", priority, "SYSLOG_IDENTIFIER=qiro",
                    "QIRO_SUBSYSTEM=com.hollwick.qiro", "QIRO_CATEGORY=QiroNative", nullptr);
#else
    // The line is an argument of "%s", so a percent sign in it is not read as a format.
    syslog(priority, "%s", line.c_str());
#endif
    if (stderr_) {
        // One write call per line keeps lines from interleaving.
        std::string whole = line;
        whole += '\n';
        (void)writeAll(STDERR_FILENO, whole);
    }
}

}  // namespace qiro
