// The option record. Every field stays zero or empty until the settings are read.
#include "config/options.h"

toptions options;
