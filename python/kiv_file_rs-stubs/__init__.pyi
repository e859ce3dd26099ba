from kiv_file_rs import dcm as dcm


__all__: list[str] = ['dcm']
