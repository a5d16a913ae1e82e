// Product identity shared by the entry point and everything that reports a version.
#pragma once

namespace kr {

constexpr const char *kProductName = "Korvantis";
constexpr const char *kVersion = "0.9.0";
constexpr const char *kOrganizationDomain = "korvantis.local";

} // namespace kr
