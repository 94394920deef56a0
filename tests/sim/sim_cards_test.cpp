#include "fixture.h"
using namespace simtest;
