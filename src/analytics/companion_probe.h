// CompanionAppProbe: whether the maker's two companion products, Vesperine
// (a desktop application) and Tolvarin (a background application), are
// installed, which versions are installed and whether they run.
//
// Nothing is cached: every call tests the bundle paths, reads the manifests
// or walks the processes anew. The functions share no state, report nothing
// and never fail their caller; any thread.
//
// The members belong to the analytics namespace; the family's name may
// qualify them (CompanionAppProbe::GetCompanionVersions).
#pragma once

#include <string>

namespace velmo::qel::analytics {
inline namespace CompanionAppProbe {

// Bundle names of the products' running processes.
inline constexpr char kVesperineBundleName[] = "Vesperine";
inline constexpr char kTolvarinBundleName[] = "Tolvarin";

// An entry exists at the Vesperine bundle path
// "/Applications/Utilities/Velmo Vesperine/VSP/Vesperine.app".
bool IsVesperineInstalled();
// An entry exists at the local Application Support folder +
// "/Velmo/Velmo Desktop Common/VTQ/Tolvarin.app". False when that folder
// cannot be found or the path does not fit in 1024 bytes.
bool IsTolvarinInstalled();

// Two characters, "0" or "1" each: Vesperine installed, Tolvarin installed.
std::string GetCompanionInstallFlags();

// The text of the first direct child "version" of the manifest's root
// element ("VSPK.pimx" beside the Vesperine bundle, "VTQ.pimx" beside the
// Tolvarin bundle); empty when the manifest is missing, unreadable or
// malformed, has no such child, or the child has no text.
std::string GetVesperineVersion();
std::string GetTolvarinVersion();

// The Vesperine version, "," and the Tolvarin version; always holds the comma.
std::string GetCompanionVersions();

// Two characters, "0" or "1" each: a process with the bundle name
// "Vesperine" runs, a process with the bundle name "Tolvarin" runs. A flag is
// set, not counted: several processes of one product give one "1".
std::string GetCompanionRunningFlags();

}  // namespace CompanionAppProbe
}  // namespace velmo::qel::analytics
