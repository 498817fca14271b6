/*
 * Hands control to ExtensionKit and returns its result as exit status.
 */
#include <ExtensionKit/NSExtensionMain.hpp>

int main(int argc, char** argv)
{
    return NSExtensionMain(argc, argv);
}
