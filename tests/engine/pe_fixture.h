#pragma once
// For files that include the fixture builder by its old path from the source root.
#include "../support/pe_fixture.h"
