#pragma once

#include <asio/ip/address.hpp>

/** An IPv4 peer of a dual-stack socket shows as a v4-mapped IPv6 address (::ffff:a.b.c.d);
    the receiver speaks plain IPv4 for it everywhere (RTP source checks, DACP address
    matching), so addresses taken from such sockets pass through here. */
inline asio::ip::address withoutV4Mapping(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}
