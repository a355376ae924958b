// Builds the precompiled standard headers that the product libraries reuse.
