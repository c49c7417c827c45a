__version__ = "0.85b0"
