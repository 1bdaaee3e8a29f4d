// placeholder so that the library has an object; replaced by real sources
