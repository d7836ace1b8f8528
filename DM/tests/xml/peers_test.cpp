#include "xml_test_util.hpp"
