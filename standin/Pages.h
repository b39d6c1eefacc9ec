#pragma once

// The few HTML pages of the demo site: payment, account, help and the like.

#include <string>
#include <tuple>
#include <vector>

namespace standin::pages
{
    std::string simple (const std::string& title, const std::string& text);

    /** The payment page: a button posts to `action` and marks the pack bought. */
    std::string payment (const std::string& packName, double price, const std::string& email,
                         bool owned, const std::string& action, bool english);

    std::string account (const std::string& email, const std::vector<std::string>& ownedPacks);

    /** Pages with fixed text: (path, title, text). */
    const std::vector<std::tuple<std::string, std::string, std::string>>& fixedPages();
}
