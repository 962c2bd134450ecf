#include "jdoc/container.h"
