# Installation of the program, the library, its headers and the package config.
