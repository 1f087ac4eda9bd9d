/*
 * Gives the POSIX build the driver application's default constructor.
 */
#include "ui/application.h"

namespace qmx {

DriverApplication::DriverApplication() = default;

}  // namespace qmx
