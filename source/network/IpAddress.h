#pragma once

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

#include <cerrno>

/** An IPv4 peer of a dual-stack socket shows as a v4-mapped IPv6 address (::ffff:a.b.c.d);
    the receiver speaks plain IPv4 for it everywhere (RTP source checks, DACP address
    matching), so addresses taken from such sockets pass through here. */
inline asio::ip::address withoutV4Mapping(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

/** True for the errors that opening or binding an IPv6 socket gives on a system without
    IPv6 (no kernel support, or the wildcard address unusable): IPv4 is the fallback. */
inline bool isAddressFamilyUnavailable(const asio::error_code& error)
{
    return error == asio::error::address_family_not_supported
           || (error.category() == asio::error::get_system_category() && error.value() == EADDRNOTAVAIL);
}
