// Bootstrap Icons' classes and font, loaded with the first "bi-" class.
import 'bootstrap-icons/font/bootstrap-icons.css'
