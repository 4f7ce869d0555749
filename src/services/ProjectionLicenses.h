#pragma once

#include <QString>
#include <vector>

// The third-party components this build ships with or links, and their licence texts. The texts
// are the Debian packages' copyright files, staged at build time into the resources' "licenses"
// folder (see this folder's CMakeLists.txt).
namespace ProjectionLicenses {

struct Component {
    QString name;
    QString licence; // a short name of the licence, for the list
    QString file;    // under the resources' "licenses" folder
};

const std::vector<Component>& components();
// The licence text of a component; empty when its file is missing.
QString text(const Component& component);

} // namespace ProjectionLicenses
