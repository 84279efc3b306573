#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

/** The 64-bit identifier of a sender: its RTSP "DACP-ID" header and the hexadecimal tail
    of its DACP service name. 0 means none and never names a sender. Compared and ordered
    as an unsigned integer; written as lower-case hexadecimal without leading zeros. */
class DacpId
{
public:
    constexpr DacpId() noexcept = default;
    constexpr explicit DacpId(std::uint64_t id) noexcept : value(id) {}

    /** Reads hexadecimal text the lenient way senders' texts are read: characters that
        are not hexadecimal digits (either case) are skipped, and each digit shifts the
        value four bits left, so only the last sixteen digits count. Text without digits
        gives 0. */
    static DacpId fromHex(std::string_view text) noexcept;

    constexpr std::uint64_t getValue() const noexcept { return value; }
    constexpr bool isValid() const noexcept { return value != 0; }

    /** Lower-case hexadecimal without leading zeros ("0" for none). */
    std::string toString() const;

    friend constexpr auto operator<=>(const DacpId&, const DacpId&) noexcept = default;

private:
    std::uint64_t value = 0;
};

std::ostream& operator<<(std::ostream& stream, const DacpId& id);

// Log lines print an identifier as lower-case hexadecimal.
template <>
struct fmt::formatter<DacpId> : fmt::formatter<std::string_view>
{
    template <typename FormatContext>
    auto format(const DacpId& id, FormatContext& context) const
    {
        return fmt::formatter<std::string_view>::format(id.toString(), context);
    }
};
