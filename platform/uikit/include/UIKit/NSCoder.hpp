#pragma once

// An archive decoder. Nothing here is ever archived, so a decoder only says whether decoding yields an
// object at all; initialisers from a decoder give none when it does not.
class NSCoder {
public:
    explicit NSCoder(bool yieldsObject = true) : yieldsObject_(yieldsObject) {}
    bool yieldsObject() const { return yieldsObject_; }

private:
    bool yieldsObject_;
};
