from . import dcm as dcm

__all__ = ["dcm"]
