#include "variants/variant.h"
namespace qmx { const Variant& shippedVariant() { return stdVariant(); } }
