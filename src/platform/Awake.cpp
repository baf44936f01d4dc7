/*
 * Asks logind for an idle inhibitor in the constructor, keeps the descriptor it hands back in fd_,
 * and closes it in the destructor, which ends the inhibition.
 */
#include "platform/Awake.h"

#include "platform/DebugLog.h"

#include <unistd.h>

#include <atomic>

#if __has_include(<systemd/sd-bus.h>)
#include <systemd/sd-bus.h>
#define DERODEDO_HAS_SDBUS 1
#endif

namespace derodedo {

AwakeHold::AwakeHold(const std::string& reason) {
#ifdef DERODEDO_HAS_SDBUS
    // Tests never touch the machine's power state.
    if (dlogUnderTest()) return;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) >= 0) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss", "idle", "Derodedo",
                               reason.c_str(), "block") >= 0) {
            int fd = -1;
            // The reply owns the descriptor it carries and closes it when freed, so the hold needs
            // a duplicate that outlives the message.
            if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) fd_ = ::dup(fd);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_unref(bus);
    }
#else
    (void)reason;
#endif
    // exchange() returns the earlier value, so only the first failed hold in the process logs.
    static std::atomic<bool> logged{false};
    if (fd_ < 0 && !dlogUnderTest() && !logged.exchange(true))
        dlog("awake: no inhibitor from logind; the computer may sleep while the hot folder watches");
}

AwakeHold::~AwakeHold() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace derodedo
