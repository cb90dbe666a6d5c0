// The program's version: the project version of the build, followed by the
// Git description of the checkout it was built from, when there was one.
#pragma once

extern const char* const buildversion;
