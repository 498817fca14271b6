/*
 * Four edge distances, zero by default, compared exactly, field by field.
 */
#pragma once

struct UIEdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const UIEdgeInsets&) const = default;
};
