/*
 * Maps each main-window section to its title and its symbol name, and turns a stored title back
 * into a section. `appSectionFromRawValue` scans `kAllAppSections` comparing against `rawValue`,
 * so each title must stay unique for the round trip to hold. `appSectionFromStoredValue` adds the
 * Dashboard as the fallback.
 */
#include "app/AppSection.h"

namespace velmo::app {

std::string_view rawValue(AppSection section) {
    switch (section) {
        case AppSection::dashboard:
            return "Dashboard";
        case AppSection::models:
            return "Models";
        case AppSection::requests:
            return "Requests";
        case AppSection::keys:
            return "Keys";
        case AppSection::playground:
            return "Playground";
        case AppSection::docs:
            return "Docs";
    }
    // Reached only for a value outside the six enumerators, which yields an empty view.
    return {};
}

std::optional<AppSection> appSectionFromRawValue(std::string_view raw) {
    // This is a linear scan over the six sections in sidebar order, returning the first exact,
    // case-sensitive match.
    for (auto s : kAllAppSections)
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

std::string_view systemImage(AppSection section) {
    switch (section) {
        case AppSection::dashboard:
            return "gauge.with.dots.needle.50percent";
        case AppSection::models:
            return "square.grid.2x2";
        case AppSection::requests:
            return "list.bullet.rectangle";
        case AppSection::keys:
            return "key";
        case AppSection::playground:
            return "paperplane";
        case AppSection::docs:
            return "book";
    }
    return {};
}

AppSection appSectionFromStoredValue(std::string_view stored) {
    // For example, "models" in lowercase matches no title, gives `nullopt`, and shows the
    // Dashboard.
    return appSectionFromRawValue(stored).value_or(AppSection::dashboard);
}

}  // namespace velmo::app
