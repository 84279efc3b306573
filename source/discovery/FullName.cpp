#include "discovery/FullName.h"

#include "discovery/Error.h"

#include <utility>

namespace dnssd
{
namespace
{
void appendWithDot(std::string& out, const std::string& label)
{
    out += label;

    if (out.empty() || out.back() != '.')
        out += '.';
}
} // namespace

int constructFullName(const std::string& name, const std::string& type, const std::string& domain,
                      std::string& fullName)
{
    std::string result;

    if (! name.empty())
    {
        for (const char character : name)
        {
            const auto c = static_cast<unsigned char>(character);

            if (c <= ' ')
            {
                result += '\\';
                result += static_cast<char>('0' + c / 100);
                result += static_cast<char>('0' + (c / 10) % 10);
                result += static_cast<char>('0' + c % 10);
            }
            else
            {
                if (c == '.' || c == '\\')
                    result += '\\';

                result += character;
            }
        }

        result += '.';
    }

    appendWithDot(result, type);
    appendWithDot(result, domain);

    if (result.size() + 1 > maxDomainName)
        return kBadParam;

    fullName = std::move(result);
    return kNoError;
}
} // namespace dnssd
