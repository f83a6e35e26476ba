#pragma once

#include <array>
#include <string_view>
#include <utility>

// The installer's texts written for the cloud-managed edition, each with its
// version for the home edition: product name, download authentication
// prompt, unmet requirements, the requirements, title, uninstall request.
namespace installer {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kHomeEditionTexts = {{
    {"Quarix Cloud Security ", "Quarix Anti-Virus "},
    {"Authentication is required to allow the download of Quarix Cloud Security.",
     "Authentication is required to allow the download of Quarix Anti-Virus."},
    {"This computer does not meet the minimum requirements of Quarix Cloud Security.",
     "This computer does not meet the minimum requirements of Quarix Anti-Virus."},
    {"Minimum requirements: OS X 10.7 or later and 1GB of free disk space.",
     "Minimum requirements: OS X 10.8 or later and 1GB of free disk space."},
    {"Quarix Cloud Security Installer", "Quarix Anti-Virus Installer"},
    {"Please uninstall the existing product before installing Quarix Cloud Security.",
     "Please uninstall the existing product before installing Quarix Anti-Virus."},
}};

}  // namespace installer
