#include "controls/ovGroupBox.h"
