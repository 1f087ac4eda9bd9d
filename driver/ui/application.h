// The application object of the library's windowing layer: it lives as long as the library
// and adds no behaviour. (The dialogs find the library's own templates through
// driverResourceModule() on Windows.)
#pragma once

namespace qmx {

class DriverApplication {
public:
    DriverApplication();
};

}  // namespace qmx
