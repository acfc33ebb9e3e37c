#pragma once

#include <gtest/gtest.h>

#include <string>

// Cases of a parameterized test carry a `name` in words (CamelCase, letters and
// digits only); INSTANTIATE_TEST_SUITE_P(..., CaseName()) names each test by it.
struct CaseName {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T> &info) const
    {
        return info.param.name;
    }
};
