#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::app {

// The six screens of the main window, in sidebar order (also the order of the command palette's
// section actions and of the shortcuts 1 to 6). The raw value is the section's title and what the
// "selectedSection" setting stores.
enum class AppSection : std::uint8_t { dashboard, models, requests, keys, playground, docs };

inline constexpr std::array<AppSection, 6> kAllAppSections{AppSection::dashboard,  AppSection::models,
                                                           AppSection::requests,   AppSection::keys,
                                                           AppSection::playground, AppSection::docs};

// "Dashboard", "Models", "Requests", "Keys", "Playground", "Docs".
std::string_view rawValue(AppSection section);
// Exact, case-sensitive match of a title; any other string gives no section.
std::optional<AppSection> appSectionFromRawValue(std::string_view raw);
// The symbol name shown in the sidebar row and the command palette.
std::string_view systemImage(AppSection section);
// The section a stored "selectedSection" value shows: the Dashboard for an unrecognised value.
AppSection appSectionFromStoredValue(std::string_view stored);

}  // namespace velmo::app
