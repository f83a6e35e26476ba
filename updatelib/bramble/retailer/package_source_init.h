#pragma once

// Builds and registers the factory of every package source type, once; later
// calls change nothing. Called by the library's initialisation before any
// source is located. Registration is explicit here, not left to static
// constructors, so that no factory is lost when the linker drops an object
// file of the static library that nothing else references.
void package_source_init();
