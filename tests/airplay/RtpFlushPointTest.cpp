// test-labels: unit asan

#include "airplay/RtpFlushPoint.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
// One RTP-Info header value and the flush point it must parse to.
struct RtpInfoCase
{
    std::string name;
    std::string rtpInfo;
    RtpFlushPoint expected;

    friend void PrintTo(const RtpInfoCase& c, std::ostream* os) { *os << c.name; }
};

class RtpFlushPointFromRtpInfo : public testing::TestWithParam<RtpInfoCase>
{
};

TEST_P(RtpFlushPointFromRtpInfo, ReadsWhatIsThere)
{
    // Equality compares both optional fields, so a row fails if either one differs, whether
    // present or unknown.
    EXPECT_EQ(RtpFlushPoint::fromRtpInfo(GetParam().rtpInfo), GetParam().expected);
}

RtpFlushPoint point(std::optional<std::uint16_t> seq, std::optional<std::uint32_t> rtpTime) { return { seq, rtpTime }; }

// Keys match in any case and with spaces around them, other fields are skipped, and a value that
// is not plain decimal or does not fit 16 bits (seq) or 32 bits (rtptime) stays unknown rather
// than wrapping; each field is read on its own, so an empty seq still leaves rtptime 12.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpFlushPointFromRtpInfo,
    testing::Values(
        RtpInfoCase { "both", "seq=38259;rtptime=1121583025", point(38259, 1121583025u) },
        RtpInfoCase { "otherFieldsAndSpacesAndCase", "url=rtsp://10.0.0.2/1; RTPTime = 7 ;SEQ=0", point(0, 7u) },
        RtpInfoCase { "largestValues", "seq=65535;rtptime=4294967295", point(65535, 4294967295u) },
        RtpInfoCase { "beyondTheirWidthsAreUnknown", "seq=65536;rtptime=4294967296", point(std::nullopt, std::nullopt) },
        RtpInfoCase { "notDecimalIsUnknown", "seq=-1;rtptime=0x10", point(std::nullopt, std::nullopt) },
        RtpInfoCase { "emptyValueIsUnknown", "seq=;rtptime=12", point(std::nullopt, 12u) },
        RtpInfoCase { "hugeNumberIsUnknown", "seq=99999999999999999999999", point(std::nullopt, std::nullopt) },
        RtpInfoCase { "nothing", "", point(std::nullopt, std::nullopt) },
        RtpInfoCase { "noEqualsSign", "seq;rtptime", point(std::nullopt, std::nullopt) }),
    [](const testing::TestParamInfo<RtpInfoCase>& info) { return info.param.name; });
} // namespace
