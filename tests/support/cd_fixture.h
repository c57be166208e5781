// The channel agent's records for the filters' own tests: a channel
// definition and a parameter block of the current versions, with the
// blank-padded fields a test names.
#pragma once

#include <cstring>
#include <string>

#include "mq/mqexit.h"

// text into a blank-padded field of size characters (cut to the field).
inline void PadField(char *field, size_t size, const std::string &text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

struct ChannelRecords {
    MQCD cd;
    MQCXP cxp;
    ChannelRecords() {
        std::memset(&cd, 0, sizeof cd);
        std::memset(&cxp, 0, sizeof cxp);
        cd.Version = kMQCDCurrentVersion;
        cd.ChannelType = MQCHT_SVRCONN;
        cxp.Version = kMQCXPCurrentVersion;
        PadField(cd.ChannelName, sizeof cd.ChannelName, "APP1.SVRCONN");
        PadField(cd.ConnectionName, sizeof cd.ConnectionName, "10.1.2.3(1414)");
        PadField(cd.RemoteUserIdentifier, sizeof cd.RemoteUserIdentifier, "app1");
        PadField(cxp.PartnerName, sizeof cxp.PartnerName, "");
    }
};
